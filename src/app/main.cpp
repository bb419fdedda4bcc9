// vorlo-collector: the program's entry. Builds the one window and runs its event loop; the
// program ends when the window is gone.
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/logo.h"
#include "app/workers.h"
#include "core/scan_context.h"

#ifdef VORLO_HAVE_COLLECTOR
#include "collector/collection_run.h"
#endif

namespace {

vorlo::app::AppOptions program_options() {
    vorlo::app::AppOptions options;
    // The places of this user: where the presence test and every run look. The window keeps no
    // run report: it shows nothing of it.
    const vorlo::ScanContext places = vorlo::ScanContext::for_this_user(true);
    options.home = places.home;
    options.assets_dir = vorlo::app::find_assets_dir(QCoreApplication::applicationDirPath());
#ifdef VORLO_HAVE_COLLECTOR
    options.run =
        [places](bool anonymize, const std::string& dj_name, const std::string& collection_name,
                 const std::vector<std::string>& selected, const vorlo::RunCallbacks& callbacks) {
            vorlo::run_scan(anonymize, dj_name, collection_name, selected, callbacks,
                            vorlo::RunEnvironment(places));
        };
    options.summary = vorlo::success_summary;
#else
    // This build has no collection run: say so rather than pretend to scan.
    options.run = [](bool, const std::string&, const std::string&, const std::vector<std::string>&,
                     const vorlo::RunCallbacks& callbacks) {
        callbacks.on_error("La collecte n'est pas incluse dans cette version du programme.");
    };
#endif
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    {
        QApplication application(argc, argv);
        QPointer<vorlo::app::App> window = new vorlo::app::App(program_options());
        window->show();
        // For tests that drive the program from outside, with no hand to press the button:
        // VORLO_TEST_START_RUN=1 presses it once, as soon as the event loop runs.
        if (qgetenv("VORLO_TEST_START_RUN") == "1") {
            QTimer::singleShot(0, window.data(), [window] {
                if (auto* button = window->findChild<QPushButton*>(QStringLiteral("btn")))
                    button->click();
            });
        }
        status = QApplication::exec();
        delete window.data();  // closes the gate of a run that may still be going on
    }
    // A run abandoned by closing the window must not keep the program alive nor run into the
    // program's teardown: end at once. The program writes nothing, so nothing is lost.
    if (vorlo::app::started_workers() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
