/*
 * Wraps the content in a resizable, frameless scroll area that fills the page through a new layout
 * without margins.
 */
#include "widgets/page_scroll.h"

#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>

QScrollArea* fillWithScroll(QWidget* page, QWidget* content, const QString& objectName) {
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    // Content follows the viewport's width, needed as there is no horizontal bar.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    // The page must not have a layout yet.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    return scroll;
}
