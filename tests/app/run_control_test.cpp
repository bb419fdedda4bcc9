// The start button, a run on its worker with a stand-in collection run, and what the window shows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/qt_test_support.h"
#include "app/workers.h"

namespace vorlo::app {
namespace {

using apptest::pump_until;
using apptest::qt_app;
using apptest::TempHome;

const QString kRetry = QStringLiteral("🚀  Scanner && Envoyer");

// What the window showed while a message box was open.
struct Shown {
    MessageKind kind;
    QString title;
    QString text;
    bool button_enabled;
    QString button_text;
    QString progress_text;
    int bar;
};

// What the stand-in run received.
struct RunCall {
    bool anonymize = false;
    std::string dj_name;
    std::string collection_name;
    std::vector<std::string> selected;
};

struct Harness {
    explicit Harness(const TempHome& home, RunFunction run, SummaryFunction summary = {}) {
        qt_app();
        AppOptions options;
        options.home = home.path();
        options.assets_dir = QStringLiteral("/nonexistent");
        options.run = std::move(run);
        options.summary = std::move(summary);
        options.message = [this](QWidget*, MessageKind kind, const QString& title,
                                 const QString& text) {
            shown.push_back({kind, title, text, button()->isEnabled(), button()->text(),
                             label()->text(), bar()->value()});
            if (during_box) during_box();
        };
        app = new App(std::move(options));
        app->show();
        // Every value the bar takes, with the progress text at that moment.
        QObject::connect(bar(), &QProgressBar::valueChanged, app, [this](int v) {
            progress.emplace_back(label()->text().toStdString(), v);
        });
    }
    ~Harness() { delete app.data(); }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    QPushButton* button() const { return app->findChild<QPushButton*>(QStringLiteral("btn")); }
    QLabel* label() const { return app->findChild<QLabel*>(QStringLiteral("prog_label")); }
    QProgressBar* bar() const { return app->findChild<QProgressBar*>(QStringLiteral("prog_bar")); }
    QCheckBox* check(const char* key) const {
        return app->findChild<QCheckBox*>(QStringLiteral("check_") + QLatin1String(key));
    }
    bool wait_for_message(std::size_t count = 1) {
        return pump_until([&] { return shown.size() >= count; });
    }

    QPointer<App> app;
    std::vector<Shown> shown;
    std::function<void()> during_box;  // runs while a box is "open"
    std::vector<std::pair<std::string, int>> progress;
};

// A stand-in run that reports like the real one and then succeeds or fails.
RunFunction scripted_run(std::shared_ptr<RunCall> call, std::string error = {}) {
    return [call, error](bool anonymize, const std::string& dj_name,
                         const std::string& collection_name,
                         const std::vector<std::string>& selected, const RunCallbacks& callbacks) {
        *call = {anonymize, dj_name, collection_name, selected};
        for (const std::string& key : selected) {
            callbacks.on_progress("Scan " + key + "…", 0);
            callbacks.on_progress("Scan " + key, 33);
            callbacks.on_progress("Scan " + key, 66);
        }
        if (!error.empty()) {
            callbacks.on_error(error);
            return;
        }
        callbacks.on_progress("Préparation du bundle…", 90);
        callbacks.on_progress("Envoi…", 95);
        JsonValue bundle = JsonValue::object({{"submission_id", "0123abcd-ffff"}});
        callbacks.on_done(bundle, selected);
    };
}

void wait_for_workers() {
    ASSERT_TRUE(pump_until([] { return running_workers() == 0; }));
}

TEST(RunControl, EmptySelectionWarnsAndStartsNoRun) {
    TempHome home;
    auto call = std::make_shared<RunCall>();
    bool ran = false;
    Harness h(home, [&](bool, const std::string&, const std::string&,
                        const std::vector<std::string>&, const RunCallbacks&) { ran = true; });
    const int started = started_workers();
    h.button()->click();
    ASSERT_EQ(h.shown.size(), 1u);
    const Shown& box = h.shown[0];
    EXPECT_EQ(box.kind, MessageKind::Warning);
    EXPECT_EQ(box.title, QStringLiteral("Vorlo"));
    EXPECT_EQ(box.text, QStringLiteral("Sélectionne au moins un logiciel DJ."));
    // Already enabled again while the box is open.
    EXPECT_TRUE(box.button_enabled);
    EXPECT_EQ(box.button_text, kRetry);
    EXPECT_EQ(box.progress_text, QStringLiteral("Démarrage…"));
    // And after it.
    EXPECT_EQ(h.label()->text(), QStringLiteral("Démarrage…"));
    EXPECT_EQ(h.bar()->value(), 0);
    EXPECT_TRUE(h.button()->isEnabled());
    EXPECT_EQ(started_workers(), started);
    pump_until([] { return false; }, 50);
    EXPECT_FALSE(ran);
}

TEST(RunControl, SuccessfulRunShowsProgressThenSummaryAndClosesTheWindow) {
    TempHome home;
    home.folder("Music/_Serato_");
    home.file("Music/Music Library.musiclibrary");
    auto call = std::make_shared<RunCall>();
    std::vector<std::string> summarised;
    Harness h(home, scripted_run(call),
              [&](const JsonValue& bundle, const std::vector<std::string>& accepted) {
                  summarised = accepted;
                  return "Résumé " + bundle.find("submission_id")->as_text();
              });
    auto* dj = h.app->findChild<QLineEdit*>(QStringLiteral("dj_entry"));
    dj->setText(QStringLiteral("  DJ Kali "));
    h.check("rekordbox")->click();

    h.button()->click();
    EXPECT_FALSE(h.button()->isEnabled());
    EXPECT_EQ(h.button()->text(), QStringLiteral("Scan en cours…"));
    EXPECT_EQ(h.label()->text(), QStringLiteral("Démarrage…"));

    ASSERT_TRUE(h.wait_for_message());
    wait_for_workers();
    // The run got the values of the press, the keys in card order.
    EXPECT_FALSE(call->anonymize);
    EXPECT_EQ(call->dj_name, "  DJ Kali ");
    EXPECT_EQ(call->collection_name, "DJ Kali's COLLECTION");
    EXPECT_EQ(call->selected, (std::vector<std::string>{"serato", "rekordbox", "itunes"}));
    EXPECT_EQ(summarised, call->selected);

    const std::vector<std::pair<std::string, int>> expected = {
        {"Scan serato…", 0},    {"Scan serato", 33},
        {"Scan serato", 66},    {"Scan rekordbox…", 0},
        {"Scan rekordbox", 33}, {"Scan rekordbox", 66},
        {"Scan itunes…", 0},    {"Scan itunes", 33},
        {"Scan itunes", 66},    {"Préparation du bundle…", 90},
        {"Envoi…", 95},
    };
    // valueChanged only fires on a change: keep the reports whose value differs from the last.
    std::vector<std::pair<std::string, int>> changes;
    int last = 0;
    for (const auto& step : expected) {
        if (step.second != last) changes.push_back(step);
        last = step.second;
    }
    // The end sets the bar to 100 before it empties the text.
    changes.emplace_back("Envoi…", 100);
    EXPECT_EQ(h.progress, changes);

    ASSERT_EQ(h.shown.size(), 1u);
    const Shown& box = h.shown[0];
    EXPECT_EQ(box.kind, MessageKind::Information);
    EXPECT_EQ(box.title, QStringLiteral("Vorlo Collector"));
    EXPECT_EQ(box.text, QStringLiteral("Résumé 0123abcd-ffff"));
    EXPECT_EQ(box.bar, 100);
    EXPECT_EQ(box.progress_text, QString());
    EXPECT_FALSE(box.button_enabled);

    // Closing the box destroys the window.
    EXPECT_TRUE(pump_until([&] { return h.app.isNull(); }));
}

TEST(RunControl, FailedRunShowsTheErrorThenAllowsAnotherRun) {
    TempHome home;
    home.file("Music/iTunes/iTunes Music Library.xml");
    auto call = std::make_shared<RunCall>();
    Harness h(home, scripted_run(call, "Serveur a répondu 503"));
    h.app->findChild<QCheckBox*>(QStringLiteral("anon_check"))->click();

    h.button()->click();
    ASSERT_TRUE(h.wait_for_message());
    wait_for_workers();
    EXPECT_TRUE(call->anonymize);
    EXPECT_EQ(call->dj_name, "");
    EXPECT_EQ(call->collection_name.rfind("ANONYME-", 0), 0u);

    const Shown& box = h.shown[0];
    EXPECT_EQ(box.kind, MessageKind::Error);
    EXPECT_EQ(box.title, QStringLiteral("Erreur"));
    EXPECT_EQ(box.text, QStringLiteral("Serveur a répondu 503"));
    EXPECT_EQ(box.bar, 0);
    EXPECT_EQ(box.progress_text, QString());
    EXPECT_FALSE(box.button_enabled);

    EXPECT_TRUE(h.button()->isEnabled());
    EXPECT_EQ(h.button()->text(), kRetry);
    EXPECT_EQ(h.bar()->value(), 0);
    EXPECT_FALSE(h.app.isNull());

    // A second press starts over from "Démarrage…" and 0, with a fresh worker.
    const int started = started_workers();
    h.button()->click();
    EXPECT_EQ(h.label()->text(), QStringLiteral("Démarrage…"));
    EXPECT_EQ(h.bar()->value(), 0);
    EXPECT_FALSE(h.button()->isEnabled());
    EXPECT_EQ(started_workers(), started + 1);
    ASSERT_TRUE(h.wait_for_message(2));
    wait_for_workers();
    EXPECT_EQ(h.shown[1].kind, MessageKind::Error);
}

TEST(RunControl, ARunThatThrowsEndsInTheErrorBox) {
    TempHome home;
    home.folder("Music/_Serato_");
    Harness h(home, [](bool, const std::string&, const std::string&,
                       const std::vector<std::string>&, const RunCallbacks& callbacks) {
        callbacks.on_progress("Scan Serato…", 0);
        throw std::runtime_error("lecture impossible");
    });
    h.button()->click();
    ASSERT_TRUE(h.wait_for_message());
    wait_for_workers();
    EXPECT_EQ(h.shown[0].kind, MessageKind::Error);
    EXPECT_EQ(h.shown[0].text, QStringLiteral("lecture impossible"));
    EXPECT_TRUE(h.button()->isEnabled());
}

// The window may go away while its error box is open (the box runs its own event loop).
TEST(RunControl, WindowClosedWhileItsErrorBoxIsOpenIsLeftAlone) {
    TempHome home;
    home.folder("Music/_Serato_");
    auto call = std::make_shared<RunCall>();
    Harness h(home, scripted_run(call, "Serveur a répondu 202"));
    h.during_box = [&] {
        h.app->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    h.button()->click();
    ASSERT_TRUE(h.wait_for_message());
    wait_for_workers();
    EXPECT_TRUE(h.app.isNull());
    EXPECT_EQ(h.shown[0].kind, MessageKind::Error);
}

// Closing the window while the worker is busy: the worker's later reports go nowhere.
TEST(RunControl, ClosingTheWindowDuringARunAbandonsIt) {
    TempHome home;
    home.folder("Music/_Serato_");
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    Harness h(
        home,
        [&](bool, const std::string&, const std::string&, const std::vector<std::string>&,
            const RunCallbacks& callbacks) {
            callbacks.on_progress("Scan Serato…", 0);
            {
                std::unique_lock<std::mutex> lock(m);
                entered = true;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
            }
            for (int i = 0; i < 200; ++i)
                callbacks.on_progress("Scan Serato", i % 100);
            callbacks.on_done(JsonValue::object({}), {"serato"});
        },
        [](const JsonValue&, const std::vector<std::string>&) { return std::string("ok"); });
    h.button()->click();
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    // A report is queued for the window, then the window goes away.
    h.app->close();
    ASSERT_TRUE(pump_until([&] { return h.app.isNull(); }));
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    wait_for_workers();
    pump_until([] { return false; }, 100);
    EXPECT_TRUE(h.shown.empty());
}

}  // namespace
}  // namespace vorlo::app
