// The whole road from the window: a home with an iTunes library export, the real collection run,
// and an upload to a local HTTP server. (The program reads VORLO_INBOX_URL once at start, before
// a test could set it; the run's upload is pointed at the local server directly instead.)
#include <gtest/gtest.h>

#ifdef VORLO_HAVE_COLLECTOR

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/local_http_server.h"
#include "app/qt_test_support.h"
#include "app/workers.h"
#include "collector/collection_run.h"
#include "collector/upload.h"
#include "test_support.h"

namespace vorlo::app {
namespace {

using apptest::LocalHttpServer;
using apptest::pump_until;
using apptest::qt_app;
using apptest::TempHome;

const char* const kExport = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Major Version</key><integer>1</integer>
	<key>Minor Version</key><integer>1</integer>
	<key>Application Version</key><string>12.6.0.100</string>
	<key>Music Folder</key><string>file:///Users/test/Music/iTunes/iTunes%20Media/</string>
	<key>Tracks</key>
	<dict>
		<key>101</key>
		<dict>
			<key>Track ID</key><integer>101</integer>
			<key>Name</key><string>Premier titre</string>
			<key>Artist</key><string>Artiste A</string>
			<key>Total Time</key><integer>215000</integer>
			<key>BPM</key><integer>124</integer>
			<key>Play Count</key><integer>7</integer>
			<key>Location</key><string>file:///Users/test/Music/a.mp3</string>
		</dict>
		<key>102</key>
		<dict>
			<key>Track ID</key><integer>102</integer>
			<key>Name</key><string>Deuxième titre</string>
			<key>Artist</key><string>Artiste B</string>
			<key>Location</key><string>file:///Users/test/Music/b%20c.m4a</string>
		</dict>
		<key>103</key>
		<dict>
			<key>Track ID</key><integer>103</integer>
			<key>Name</key><string>Troisième</string>
			<key>Location</key><string>file:///Users/test/Music/d.aiff</string>
		</dict>
	</dict>
	<key>Playlists</key>
	<array>
		<dict>
			<key>Name</key><string>Soirée</string>
			<key>Playlist ID</key><integer>500</integer>
			<key>Playlist Items</key>
			<array>
				<dict><key>Track ID</key><integer>101</integer></dict>
				<dict><key>Track ID</key><integer>103</integer></dict>
			</array>
		</dict>
	</array>
</dict>
</plist>
)";

struct Shown {
    MessageKind kind;
    QString title;
    QString text;
    int bar;
};

void write_itunes_export(const TempHome& home) {
    home.file("Music/iTunes/iTunes Music Library.xml", kExport);
}

struct EndToEnd {
    // `prepare` writes the home's libraries before the window looks for them.
    explicit EndToEnd(const std::string& status_line,
                      const std::function<void(const TempHome&)>& prepare = write_itunes_export)
        : server(status_line) {
        qt_app();
        prepare(home);
        AppOptions options;
        options.home = home.path();
        options.assets_dir = QStringLiteral(VORLO_SOURCE_DIR "/assets");
        options.run =
            [this](bool anonymize, const std::string& dj_name, const std::string& collection_name,
                   const std::vector<std::string>& selected, const RunCallbacks& callbacks) {
                RunCallbacks recording = callbacks;
                recording.on_progress = [this, callbacks](const std::string& label, int percent) {
                    {
                        const std::lock_guard<std::mutex> lock(mutex);
                        reported.emplace_back(label, percent);
                    }
                    callbacks.on_progress(label, percent);
                };
                RunEnvironment environment(test::context_over(home.path()));
                environment.upload = [url = server.url("/api/submit")](const std::string& zip,
                                                                       const std::string& id) {
                    upload_archive(UploadOptions{url, std::chrono::seconds(20), {}}, zip, id);
                };
                run_scan(anonymize, dj_name, collection_name, selected, recording, environment);
            };
        options.summary = success_summary;
        options.message = [this](QWidget*, MessageKind kind, const QString& title,
                                 const QString& text) {
            shown.push_back({kind, title, text, bar()->value()});
        };
        app = new App(std::move(options));
        app->show();
        QObject::connect(bar(), &QProgressBar::valueChanged, app, [this](int v) {
            on_screen.emplace_back(label()->text().toStdString(), v);
        });
    }
    ~EndToEnd() { delete app.data(); }
    EndToEnd(const EndToEnd&) = delete;
    EndToEnd& operator=(const EndToEnd&) = delete;

    QPushButton* button() const { return app->findChild<QPushButton*>(QStringLiteral("btn")); }
    QLabel* label() const { return app->findChild<QLabel*>(QStringLiteral("prog_label")); }
    QProgressBar* bar() const { return app->findChild<QProgressBar*>(QStringLiteral("prog_bar")); }
    // Presses the start button and waits for the run's box. False when this build's iTunes
    // scanner is still the placeholder that refuses to scan.
    bool run() {
        button()->click();
        EXPECT_TRUE(pump_until([&] { return !shown.empty(); }, 60000));
        EXPECT_TRUE(pump_until([] { return running_workers() == 0; }));
        return shown.empty() ||
               !shown[0].text.contains(QStringLiteral("n'est pas encore disponible"));
    }

    TempHome home;
    LocalHttpServer server;
    QPointer<App> app;
    std::vector<Shown> shown;
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> reported;
    std::vector<std::pair<std::string, int>> on_screen;
};

TEST(FullRun, ItunesExportIsSentAndTheWindowCloses) {
    EndToEnd e("201 Created");
    ASSERT_NE(e.server.port(), 0);
    if (!e.run()) GTEST_SKIP() << "no iTunes scanner in this build";

    ASSERT_EQ(e.shown.size(), 1u);
    EXPECT_EQ(e.shown[0].kind, MessageKind::Information) << e.shown[0].text.toStdString();
    EXPECT_EQ(e.shown[0].title, QStringLiteral("Vorlo Collector"));
    EXPECT_EQ(e.shown[0].bar, 100);
    const std::string summary = e.shown[0].text.toStdString();
    EXPECT_EQ(summary.rfind("✅ Envoyé avec succès !\n\nSources : itunes\nTracks : 3\nID : ", 0), 0u)
        << summary;
    EXPECT_NE(summary.find("\n\nMerci pour ta contribution 🙏"), std::string::npos) << summary;

    // One POST of a ZIP archive to the address of the variable.
    const auto requests = e.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head.rfind("POST /api/submit HTTP/1.1\r\n", 0), 0u) << requests[0].head;
    EXPECT_EQ(requests[0].body.rfind("PK\x03\x04", 0), 0u);

    // The run's reports in order, and the window showing each of them.
    ASSERT_GE(e.reported.size(), 3u);
    EXPECT_EQ(e.reported.front(), (std::pair<std::string, int>{"Scan iTunes/Apple Music…", 0}));
    for (std::size_t i = 1; i + 2 < e.reported.size(); ++i)
        EXPECT_EQ(e.reported[i].first, "Scan iTunes/Apple Music");
    EXPECT_EQ(e.reported[e.reported.size() - 2],
              (std::pair<std::string, int>{"Préparation du bundle…", 90}));
    EXPECT_EQ(e.reported.back(), (std::pair<std::string, int>{"Envoi…", 95}));
    ASSERT_GE(e.on_screen.size(), 3u);
    const std::vector<std::pair<std::string, int>> last_three(e.on_screen.end() - 3,
                                                              e.on_screen.end());
    EXPECT_EQ(last_three, (std::vector<std::pair<std::string, int>>{
                              {"Préparation du bundle…", 90}, {"Envoi…", 95}, {"Envoi…", 100}}));

    EXPECT_TRUE(pump_until([&] { return e.app.isNull(); }));
}

TEST(FullRun, RefusedUploadShowsTheErrorAndAllowsAnotherTry) {
    EndToEnd e("500 Internal Server Error");
    ASSERT_NE(e.server.port(), 0);
    if (!e.run()) GTEST_SKIP() << "no iTunes scanner in this build";

    ASSERT_EQ(e.shown.size(), 1u);
    EXPECT_EQ(e.shown[0].kind, MessageKind::Error);
    EXPECT_EQ(e.shown[0].title, QStringLiteral("Erreur"));
    EXPECT_EQ(e.shown[0].text,
              QStringLiteral("Impossible de joindre le serveur : Internal Server Error"));
    EXPECT_EQ(e.shown[0].bar, 0);
    EXPECT_EQ(e.server.requests().size(), 1u);

    ASSERT_FALSE(e.app.isNull());
    EXPECT_TRUE(e.button()->isEnabled());
    EXPECT_EQ(e.button()->text(), QStringLiteral("🚀  Scanner && Envoyer"));
    EXPECT_EQ(e.label()->text(), QString());
    EXPECT_EQ(e.bar()->value(), 0);
}

// A rekordbox library that is there but damaged, and nothing else: the error box keeps the fixed
// text and names the library with the reason it could not be read.
TEST(FullRun, ALibraryThereButUnreadableIsNamedInTheErrorBox) {
    std::ifstream in(VORLO_SOURCE_DIR "/tests/rekordbox/data/library.db", std::ios::binary);
    std::string library((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(library.size(), 12u * 4096);
    library[11 * 4096 + 100] = static_cast<char>(library[11 * 4096 + 100] ^ 1);  // page 12
    EndToEnd e("201 Created", [&](const TempHome& home) {
        home.file("Library/Pioneer/rekordbox/master.db", library);
    });
    e.run();
    ASSERT_EQ(e.shown.size(), 1u);
    EXPECT_EQ(e.shown[0].kind, MessageKind::Error);
    EXPECT_EQ(e.shown[0].title, QStringLiteral("Erreur"));
    EXPECT_EQ(e.shown[0].text.toStdString(),
              "Aucune collection détectée.\nSerato, DJay Pro, Rekordbox, Traktor, VirtualDJ ou Engine DJ doivent être installés."
              "\nRekordbox : base illisible (la page 12 ne passe pas le contrôle d'authenticité) "
              "et aucun export XML.");
    EXPECT_TRUE(e.server.requests().empty());
}

}  // namespace
}  // namespace vorlo::app

#endif  // VORLO_HAVE_COLLECTOR
