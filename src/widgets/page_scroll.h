#pragma once

class QScrollArea;
class QString;
class QWidget;

// Fills `page` with a scroll area named `objectName` over `content`: vertical only, no frame, the page's own
// background showing through. The page's layout is made here; it takes `content`.
QScrollArea* fillWithScroll(QWidget* page, QWidget* content, const QString& objectName);
