#include "platform/log.h"
#include "platform/platform_plugins.h"
#include "services/dialog_service.h"
#include "services/locator.h"
#include "services/navigation_service.h"

#include <QTest>
#include <stdexcept>

namespace {
struct Counted {
    explicit Counted(int& made) { ++made; }
};
} // namespace

class TestServices final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { locator().reset(); }

    void lazySingletonIsMadeOnFirstFetchOnly() {
        int made = 0;
        locator().registerLazySingleton<Counted>([&made] { return std::make_unique<Counted>(made); });
        QVERIFY(locator().isRegistered<Counted>());
        QCOMPARE(made, 0);
        Counted& first = locator().get<Counted>();
        Counted& second = locator().get<Counted>();
        QCOMPARE(made, 1);
        QCOMPARE(&first, &second);
    }

    void theTwoServicesAreSeparateSingletons() {
        locator().registerLazySingleton<NavigationService>([] { return std::make_unique<NavigationService>(); });
        locator().registerLazySingleton<DialogService>([] { return std::make_unique<DialogService>(); });
        NavigationService& navigation = locator().get<NavigationService>();
        QVERIFY(!navigation.routeStackKey().isEmpty());
        QCOMPARE(&locator().get<NavigationService>(), &navigation);
        QVERIFY(!locator().get<DialogService>().hasShowErrorDialogListener());
    }

    void fetchingAnUnregisteredServiceFails() {
        QVERIFY_THROWS_EXCEPTION(std::logic_error, locator().get<DialogService>());
    }

    void errorDialogWithoutListenerShowsNothingAndStaysPending() {
        DialogService dialogs;
        const QFuture<void> future = dialogs.showErrorDialog(QStringLiteral("Нууц үг буруу"));
        QVERIFY(!future.isFinished());
    }

    void errorDialogCallsTheListenerAndReplacesThePendingCompletion() {
        DialogService dialogs;
        QStringList shown;
        dialogs.setShowErrorDialogListener([&shown](const QString& message) { shown << message; });
        const QFuture<void> first = dialogs.showErrorDialog(QStringLiteral("one"));
        const QFuture<void> second = dialogs.showErrorDialog(QStringLiteral("two"));
        QCOMPARE(shown, (QStringList{"one", "two"}));
        QVERIFY(first.isFinished());
        QVERIFY(!second.isFinished());
        dialogs.completePendingDialog();
        QVERIFY(second.isFinished());
    }

    void failingPluginIsLoggedAndTheOthersStillRegister() {
        LogCapture log;
        QStringList ran;
        const std::vector<PlatformPlugin> plugins = {
            {"first", [&ran] { ran << "first"; }},
            {"broken", [] { throw std::runtime_error("no such folder"); }},
            {"last", [&ran] { ran << "last"; }},
        };
        QCOMPARE(registerPlatformPlugins(plugins), 2);
        QCOMPARE(ran, (QStringList{"first", "last"}));
        QCOMPARE(log.lines(), QStringList{"Plug-in 'broken' failed to register: no such folder"});
    }

    void defaultPluginsRegister() {
        LogCapture log;
        QCOMPARE(registerPlatformPlugins(defaultPlatformPlugins()), 4);
        QVERIFY(log.lines().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestServices)
#include "test_services.moc"
