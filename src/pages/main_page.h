#pragma once

#include <QWidget>

struct AppContext;

// Placeholder until the screen is built: shows its name only.
class MainPage final : public QWidget {
    Q_OBJECT

public:
    explicit MainPage(AppContext& context, QWidget* parent = nullptr);

private:
    AppContext& m_context;
};
