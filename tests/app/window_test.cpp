// The window built on a test home: texts, identity fields, detection, cards and their rows, the
// tip panel.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/qt_test_support.h"
#include "collector/programs.h"
#include "core/scanner.h"
#include "serato/serato4_test_support.h"

namespace vorlo::app {
namespace {

using apptest::pump_until;
using apptest::qt_app;
using apptest::TempHome;

const char* const kKeys[] = {"djay", "serato", "rekordbox", "itunes"};

// The paths that make each program count as installed.
void install_all(const TempHome& home) {
    home.file("Music/djay/djay Media Library.djayMediaLibrary/MediaLibrary.db");
    home.folder("Music/_Serato_");
    home.file("Library/Pioneer/rekordbox/master.db");
    home.file("Music/iTunes/iTunes Music Library.xml");
}

QString assets_source_dir() {
    return QStringLiteral(VORLO_SOURCE_DIR "/assets");
}

struct Window {
    explicit Window(const TempHome& home, QString assets = assets_source_dir(),
                    std::span<const Program> programs = vorlo::programs()) {
        qt_app();
        AppOptions options;
        options.home = home.path();
        options.assets_dir = std::move(assets);
        options.programs = programs;
        options.message = [](QWidget*, MessageKind, const QString&, const QString&) {};
        app = new App(std::move(options));
        app->show();
    }
    ~Window() { delete app.data(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    template <class T>
    T* get(const QString& name) const {
        T* found = app->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QLabel* label(const QString& name) const { return get<QLabel>(name); }
    QCheckBox* card_check(const char* key) const {
        return get<QCheckBox>(QStringLiteral("check_") + QLatin1String(key));
    }
    QWidget* tip() const { return get<QFrame>(QStringLiteral("itunes_tip")); }
    bool tip_shown() const { return tip()->isVisibleTo(app); }
    QString collection() const { return get<QLineEdit>(QStringLiteral("col_entry"))->text(); }
    QLineEdit* dj() const { return get<QLineEdit>(QStringLiteral("dj_entry")); }
    QCheckBox* anon() const { return get<QCheckBox>(QStringLiteral("anon_check")); }
    // Top of `w` in the window's coordinates.
    int top(QWidget* w) const { return w->mapTo(app, QPoint(0, 0)).y(); }
    // Where `w` lies in the window's coordinates.
    QRect area(QWidget* w) const { return QRect(w->mapTo(app, QPoint(0, 0)), w->size()); }
    // The cards of `programs` in their order.
    std::vector<QFrame*> cards(std::span<const Program> programs) const {
        std::vector<QFrame*> found;
        for (const Program& p : programs)
            found.push_back(get<QFrame>(QStringLiteral("card_") + QLatin1String(p.key)));
        return found;
    }

    QPointer<App> app;
};

// The text a button shows: "&&" stands for one "&".
QString shown(const QPushButton* button) {
    return QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

TEST(Window, ShowsItsFixedFrenchTexts) {
    TempHome home;
    Window w(home);
    EXPECT_EQ(w.app->windowTitle(), QStringLiteral("Vorlo Collector"));
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"title", "Vorlo Collector"},
        {"subtitle", "Contribue ta collection — aide à construire\nl'algorithme ultime pour DJs."},
        {"dj_label", "Nom DJ"},
        {"col_label", "Collection"},
        {"sw_heading", "Quel(s) logiciel(s) DJ tu utilises ?"},
        {"tip_label",
         "🎵  iTunes / Serato + iTunes : exporte d'abord ta bibliothèque\n"
         "Music.app → Fichier → Bibliothèque → Exporter la bibliothèque\n"
         "Sauvegarde le XML sur le Bureau, puis lance le scan."},
        {"privacy", "🔒  Aucun fichier audio envoyé · chemins anonymisés · métadonnées uniquement"},
        {"call", "Construisons ensemble l'algorithme ultime pour DJs."},
        {"prog_label", ""},
        {"name_djay", "DJay Pro"},
        {"name_serato", "Serato"},
        {"name_rekordbox", "Rekordbox"},
        {"name_itunes", "iTunes / Music"},
    };
    for (const auto& c : cases) {
        QLabel* label = w.label(QString::fromLatin1(c.name));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), c.text) << c.name;
    }
    EXPECT_EQ(w.anon()->text(), QStringLiteral("Rester anonyme"));

    auto* btn = w.get<QPushButton>(QStringLiteral("btn"));
    EXPECT_EQ(shown(btn), QStringLiteral("Scanner & Envoyer"));
    // A single "&" would make the next letter a keyboard mnemonic and vanish from the text.
    EXPECT_TRUE(QKeySequence::mnemonic(btn->text()).isEmpty());
    EXPECT_TRUE(btn->isEnabled());

    auto* bar = w.get<QProgressBar>(QStringLiteral("prog_bar"));
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->width(), 360);
}

TEST(Window, CollectionNameFollowsTheDjNameAndTheAnonymousBox) {
    TempHome home;
    Window w(home);
    EXPECT_EQ(w.collection(), QStringLiteral("....'s COLLECTION"));
    EXPECT_TRUE(w.dj()->isEnabled());
    EXPECT_TRUE(w.get<QLineEdit>(QStringLiteral("col_entry"))->isReadOnly());

    const struct {
        const char* typed;
        const char* collection;
    } names[] = {
        {"DJ Kali", "DJ Kali's COLLECTION"},
        {"  Léa B \t", "Léa B's COLLECTION"},
        {"   ", "....'s COLLECTION"},
        {"\u00a0Ünï\u3000", "Ünï's COLLECTION"},  // Unicode white space is trimmed too
        {"", "....'s COLLECTION"},
    };
    for (const auto& n : names) {
        w.dj()->setText(QString::fromUtf8(n.typed));
        EXPECT_EQ(w.collection().toStdString(), n.collection) << n.typed;
    }

    // Typing key by key recomputes on every keystroke.
    w.dj()->clear();
    w.dj()->setFocus();
    w.dj()->insert(QStringLiteral("A"));
    EXPECT_EQ(w.collection(), QStringLiteral("A's COLLECTION"));
    w.dj()->insert(QStringLiteral("b"));
    EXPECT_EQ(w.collection(), QStringLiteral("Ab's COLLECTION"));

    // Anonymous: the name is erased, the entry disabled, the six digits shown.
    w.anon()->click();
    EXPECT_TRUE(w.anon()->isChecked());
    EXPECT_FALSE(w.dj()->isEnabled());
    EXPECT_TRUE(w.dj()->text().isEmpty());
    const QString anonymous = w.collection();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^ANONYME-[1-9][0-9]{5}$")).match(anonymous).hasMatch())
        << anonymous.toStdString();

    // Back: enabled and still empty.
    w.anon()->click();
    EXPECT_TRUE(w.dj()->isEnabled());
    EXPECT_TRUE(w.dj()->text().isEmpty());
    EXPECT_EQ(w.collection(), QStringLiteral("....'s COLLECTION"));

    // The same six digits for the window's whole life.
    for (int i = 0; i < 4; ++i) {
        w.anon()->click();
        EXPECT_EQ(w.collection(), anonymous);
        w.anon()->click();
        w.dj()->setText(QStringLiteral("x"));
    }

    // Another window draws its own id (equal by chance once in 900,000).
    Window other(home);
    other.anon()->click();
    EXPECT_TRUE(other.collection().startsWith(QStringLiteral("ANONYME-")));
}

TEST(Window, NothingDetectedGivesGreyUntickedCardsAndNoTip) {
    TempHome home;
    Window w(home);
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(w.card_check(key)->isChecked());
        EXPECT_EQ(w.label(QStringLiteral("status_") + QLatin1String(key))->text(),
                  QStringLiteral("Non détecté"));
        auto* card = w.get<QFrame>(QStringLiteral("card_") + QLatin1String(key));
        const QImage pixels = card->grab().toImage();
        EXPECT_EQ(pixels.pixelColor(0, 0), QColor(QStringLiteral("#444444")));
        EXPECT_EQ(pixels.pixelColor(75, 3), QColor(QStringLiteral("#1e1e20")));
    }
    EXPECT_FALSE(w.tip_shown());
}

TEST(Window, DetectedProgramsArePreTickedAndGreen) {
    TempHome home;
    install_all(home);
    Window w(home);
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(w.card_check(key)->isChecked());
        EXPECT_EQ(w.label(QStringLiteral("status_") + QLatin1String(key))->text(),
                  QStringLiteral("Détecté ✓"));
        auto* card = w.get<QFrame>(QStringLiteral("card_") + QLatin1String(key));
        const QImage pixels = card->grab().toImage();
        EXPECT_EQ(pixels.pixelColor(1, 1), QColor(QStringLiteral("#8fd78f")));
        EXPECT_EQ(pixels.pixelColor(75, 3), QColor(QStringLiteral("#202422")));
    }
    EXPECT_TRUE(w.tip_shown());

    // The cards keep their first look when the user unticks them.
    w.card_check("djay")->click();
    EXPECT_EQ(w.label(QStringLiteral("status_djay"))->text(), QStringLiteral("Détecté ✓"));
}

TEST(Window, DetectionTableOneProgramAtATime) {
    const struct {
        const char* key;
        const char* path;
        bool folder;
    } cases[] = {
        {"djay", "Music/djay/djay Media Library.djayMediaLibrary/MediaLibrary.db", false},
        {"serato", "Music/_Serato_", true},
        {"rekordbox", "Library/Pioneer/rekordbox/master.db", false},
        {"itunes", "Music/Music/Media/Music/iTunes Music Library.xml", false},
        {"itunes", "Music/Music/Music Library.musiclibrary", true},
        {"itunes", "Music/Music Library.musiclibrary", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TempHome home;
        if (c.folder)
            home.folder(c.path);
        else
            home.file(c.path);
        Window w(home);
        for (const char* key : kKeys)
            EXPECT_EQ(w.card_check(key)->isChecked(), std::string(key) == c.key) << key;
    }
}

// Serato DJ 4 may never have written Music/_Serato_: its library database alone is Serato.
TEST(Window, SeratoFourLibraryAloneIsDetected) {
    TempHome home;
    {
        serato4_test::TestDb master(home.path() /
                                    "Library/Application Support/Serato/Library/master.sqlite");
        master.exec("CREATE TABLE connection (location_id INTEGER PRIMARY KEY, database_uri TEXT)");
    }
    Window w(home);
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        const bool serato = std::string(key) == "serato";
        EXPECT_EQ(w.card_check(key)->isChecked(), serato);
        EXPECT_EQ(w.label(QStringLiteral("status_") + QLatin1String(key))->text(),
                  serato ? QStringLiteral("Détecté ✓") : QStringLiteral("Non détecté"));
    }
    EXPECT_TRUE(w.tip_shown());
}

TEST(Window, TipPanelComesAndGoesWithItunesOrSeratoAndTheWindowFollows) {
    TempHome home;
    Window w(home);
    pump_until([] { return false; }, 50);
    ASSERT_FALSE(w.tip_shown());
    const QPoint position = w.app->pos();
    const int short_height = w.app->height();

    w.card_check("itunes")->click();
    EXPECT_TRUE(w.tip_shown());
    const int tall_height = w.app->height();
    EXPECT_GT(tall_height, short_height);
    // Directly below the software box, above the privacy note.
    QWidget* software = w.get<QFrame>(QStringLiteral("sw_frame"));
    EXPECT_EQ(w.top(w.tip()), w.top(software) + software->height() + 4 + 6);
    EXPECT_LT(w.top(w.tip()) + w.tip()->height(), w.top(w.label(QStringLiteral("privacy"))));

    w.card_check("serato")->click();  // both ticked: still one panel
    EXPECT_TRUE(w.tip_shown());
    EXPECT_EQ(w.app->height(), tall_height);

    w.card_check("itunes")->click();
    EXPECT_TRUE(w.tip_shown());  // serato alone keeps it
    w.card_check("serato")->click();
    EXPECT_FALSE(w.tip_shown());
    EXPECT_EQ(w.app->height(), short_height);

    w.card_check("djay")->click();
    w.card_check("rekordbox")->click();
    EXPECT_FALSE(w.tip_shown());

    w.card_check("serato")->click();
    EXPECT_TRUE(w.tip_shown());
    EXPECT_EQ(w.app->height(), tall_height);
    pump_until([] { return false; }, 50);
    EXPECT_EQ(w.app->pos(), position);
}

// The first four programs, one row of full-size cards.
std::span<const Program> first_four() {
    return programs().first(static_cast<std::size_t>(kCardsPerRow));
}

TEST(Window, CardsHaveAFixedSizeAndItemsAtTheirDistances) {
    TempHome home;
    install_all(home);
    Window w(home, assets_source_dir(), first_four());
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        const QString k = QLatin1String(key);
        auto* card = w.get<QFrame>(QStringLiteral("card_") + k);
        EXPECT_EQ(card->size(), QSize(150, 190));
        const struct {
            QString name;
            int distance;
        } items[] = {{QStringLiteral("logo_") + k, 16},
                     {QStringLiteral("name_") + k, 106},
                     {QStringLiteral("status_") + k, 128},
                     {QStringLiteral("check_") + k, 152}};
        for (const auto& item : items) {
            QWidget* widget = w.get<QWidget>(item.name);
            EXPECT_EQ(widget->y(), 2 + item.distance) << item.name.toStdString();
            EXPECT_LE(std::abs(widget->x() * 2 + widget->width() - 150), 1)
                << item.name.toStdString();
        }
        EXPECT_EQ(card->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_EQ(w.get<QPushButton>(QStringLiteral("btn"))->cursor().shape(), Qt::PointingHandCursor);
    // The user cannot resize the window.
    EXPECT_EQ(w.app->minimumSize(), w.app->maximumSize());
}

TEST(Window, LogosAreEightyPixelsSquareOrTheGlyph) {
    TempHome home;
    {
        Window w(home, assets_source_dir(), first_four());
        for (const char* key : kKeys) {
            QLabel* logo = w.label(QStringLiteral("logo_") + QLatin1String(key));
            ASSERT_FALSE(logo->pixmap().isNull()) << key;
            EXPECT_EQ(logo->pixmap().size(), QSize(80, 80));
            EXPECT_EQ(logo->size(), QSize(80, 80));
        }
    }
    // No assets folder: every card shows the glyph; the cards stay the same.
    Window bare(home, QString::fromStdString((home.path() / "nowhere").string()), first_four());
    for (const char* key : kKeys) {
        QLabel* logo = bare.label(QStringLiteral("logo_") + QLatin1String(key));
        EXPECT_TRUE(logo->pixmap().isNull());
        EXPECT_EQ(logo->text(), QStringLiteral("🎧"));
        EXPECT_EQ(logo->y(), 18);
        EXPECT_EQ(bare.get<QFrame>(QStringLiteral("card_") + QLatin1String(key))->size(),
                  QSize(150, 190));
    }
}

TEST(Window, IsCentredOnTheScreen) {
    TempHome home;
    Window w(home);
    const QRect screen = w.app->screen()->geometry();
    const QPoint at = w.app->pos();
    EXPECT_LE(std::abs((screen.width() - w.app->width()) / 2 - (at.x() - screen.x())), 1);
    EXPECT_LE(std::abs((screen.height() - w.app->height()) / 2 - (at.y() - screen.y())), 1);
}

// With a library file the scanner can open there is nothing to export: iTunes is detected and
// ticked, and no tip panel; a package without its library file still shows it.
TEST(Window, NoTipPanelWithAReadableMusicLibraryFile) {
    for (const bool with_file : {true, false}) {
        SCOPED_TRACE(with_file ? "library file" : "package only");
        TempHome home;
        if (with_file) {
            home.file("Music/Music/Music Library.musiclibrary/Library.musicdb", "hfma");
        } else {
            home.folder("Music/Music/Music Library.musiclibrary");
        }
        Window w(home);
        EXPECT_TRUE(w.card_check("itunes")->isChecked());
        EXPECT_EQ(w.label(QStringLiteral("status_itunes"))->text(), QStringLiteral("Détecté ✓"));
        EXPECT_EQ(w.tip_shown(), !with_file);
        // Serato falls back to the export: ticking it shows the panel only when the export helps.
        w.card_check("serato")->click();
        EXPECT_EQ(w.tip_shown(), !with_file);
    }
}

// A table of seven programs made here: each present at its own folder of the home, the shipped
// logos, scans that find nothing; the first one shows the export tip when ticked.
ScanResult scan_nothing(const ScanContext&) {
    return not_available_result();
}
constexpr std::string_view kSevenPlaces[7][1] = {{"Seven/1"}, {"Seven/2"}, {"Seven/3"}, {"Seven/4"},
                                                 {"Seven/5"}, {"Seven/6"}, {"Seven/7"}};
constexpr Program seven_row(std::string_view key, std::string_view label, std::string_view logo,
                            int place) {
    return {.key = key,
            .name = label,
            .card_label = label,
            .logo = logo,
            .scan_label = "Scan…",
            .presence = kSevenPlaces[place],
            .scan = &scan_nothing,
            .shows_export_tip = place == 0};
}
const std::array<Program, 7> kSevenPrograms = {
    seven_row("music", "iTunes / Music", "itunes.png", 0),
    seven_row("djay", "DJay Pro", "djay.png", 1),
    seven_row("serato", "Serato", "serato.png", 2),
    seven_row("rekordbox", "Rekordbox", "rekordbox.png", 3),
    seven_row("traktor", "Traktor", "traktor.png", 4),
    seven_row("virtualdj", "VirtualDJ", "virtualdj.png", 5),
    seven_row("engine", "Engine DJ", "engine.png", 6),
};

// The cards grouped by their top edge in the window, top to bottom; each row left to right.
std::vector<std::vector<QRect>> card_rows(const Window& w, std::span<const Program> programs) {
    std::map<int, std::vector<QRect>> by_top;
    for (QFrame* card : w.cards(programs))
        by_top[w.area(card).top()].push_back(w.area(card));
    std::vector<std::vector<QRect>> rows;
    for (auto& [top, row] : by_top)
        rows.push_back(row);
    return rows;
}

TEST(Window, SevenCardsMakeTwoRowsThatFitALaptopScreen) {
    TempHome home;
    for (const auto& place : kSevenPlaces)
        home.folder(std::string(place[0]));
    Window w(home, assets_source_dir(), kSevenPrograms);
    pump_until([] { return false; }, 50);
    // The tallest look: every card ticked, the tip panel shown.
    ASSERT_TRUE(w.tip_shown());
    for (const Program& p : kSevenPrograms)
        EXPECT_TRUE(w.card_check(p.key.data())->isChecked());

    // A 1440 x 900 screen less its menu bar.
    EXPECT_LE(w.app->height(), 860);
    EXPECT_LE(w.app->sizeHint().height(), 860);
    EXPECT_LE(w.app->width(), 1440);

    // Four cards to a row in the table's order: one card's place follows from its rank.
    const std::vector<QFrame*> cards = w.cards(kSevenPrograms);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(kSevenPrograms[i].key);
        const QRect first = w.area(cards[i - i % kCardsPerRow]);
        EXPECT_EQ(w.area(cards[i]).top(), first.top());
        if (i % kCardsPerRow != 0) {
            EXPECT_GT(w.area(cards[i]).left(), w.area(cards[i - 1]).right());
        }
        if (i >= static_cast<std::size_t>(kCardsPerRow)) {
            EXPECT_GT(first.top(), w.area(cards[i - kCardsPerRow]).bottom());
            EXPECT_EQ(w.area(cards[i]).left(), w.area(cards[i - kCardsPerRow]).left());
        }
        EXPECT_TRUE(w.app->rect().contains(w.area(cards[i]))) << "card cut by the window";
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_FALSE(w.area(cards[i]).intersects(w.area(cards[j])))
                << "over " << kSevenPrograms[j].key;
        // Every item of a card lies whole inside its border and overlaps no other item.
        const QList<QWidget*> items = cards[i]->findChildren<QWidget*>();
        EXPECT_EQ(items.size(), 4);
        for (qsizetype a = 0; a < items.size(); ++a) {
            const QRect item = items[a]->geometry();
            EXPECT_TRUE(cards[i]->rect().adjusted(2, 2, -2, -2).contains(item))
                << items[a]->objectName().toStdString();
            EXPECT_GE(item.height(), items[a]->sizeHint().height())
                << items[a]->objectName().toStdString();
            for (qsizetype b = 0; b < a; ++b)
                EXPECT_FALSE(item.intersects(items[b]->geometry()))
                    << items[a]->objectName().toStdString() << " over "
                    << items[b]->objectName().toStdString();
        }
    }
    const auto rows = card_rows(w, kSevenPrograms);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size(), 4u);
    EXPECT_EQ(rows[1].size(), 3u);

    // Nothing else of the window is cut either: every shown text, box and button lies whole
    // inside it, at least as tall as it asks.
    for (QWidget* widget : w.app->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(w.app)) continue;
        const std::string name = widget->objectName().toStdString();
        EXPECT_TRUE(w.app->rect().contains(w.area(widget))) << name;
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QCheckBox*>(widget) ||
            qobject_cast<QPushButton*>(widget)) {
            EXPECT_GE(widget->height(), widget->sizeHint().height()) << name;
        }
    }
}

// A program whose places the system refused to show: the card says so in a word, in its own
// colours, and is ticked (the run then tells where access is granted); it can be unticked and
// ticked again like any card.
PlaceState refused_presence(const std::filesystem::path&) {
    return PlaceState::Refused;
}

TEST(Window, RefusedProgramShowsItsStateAndStaysTickable) {
    TempHome home;
    std::array<Program, 7> table{};
    std::copy(vorlo::programs().begin(), vorlo::programs().end(), table.begin());
    Program& traktor = table[4];
    ASSERT_EQ(traktor.key, "traktor");
    traktor.presence = {};
    traktor.present = &refused_presence;
    Window w(home, assets_source_dir(), table);
    pump_until([] { return false; }, 50);

    QLabel* status = w.label(QStringLiteral("status_traktor"));
    EXPECT_EQ(status->text(), QStringLiteral("Accès refusé"));
    auto* card = w.get<QFrame>(QStringLiteral("card_traktor"));
    EXPECT_TRUE(card->rect().adjusted(2, 2, -2, -2).contains(status->geometry()));
    EXPECT_GE(status->width(), status->sizeHint().width());
    const QImage pixels = card->grab().toImage();
    EXPECT_EQ(pixels.pixelColor(1, 1), QColor(QStringLiteral("#d9a441")));
    EXPECT_EQ(pixels.pixelColor(75, 3), QColor(QStringLiteral("#262218")));

    QCheckBox* check = w.card_check("traktor");
    EXPECT_TRUE(check->isEnabled());
    EXPECT_TRUE(check->isChecked());
    check->click();
    EXPECT_FALSE(check->isChecked());
    check->click();
    EXPECT_TRUE(check->isChecked());
    // The other programs of the empty home are simply not there.
    for (const char* key : {"djay", "serato", "rekordbox", "itunes", "virtualdj", "engine"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(w.label(QStringLiteral("status_") + QLatin1String(key))->text(),
                  QStringLiteral("Non détecté"));
        EXPECT_FALSE(w.card_check(key)->isChecked());
    }
}

// Four programs: one row of full cards, as the window always looked.
TEST(Window, FourProgramsMakeOneRowOfFullCards) {
    TempHome home;
    install_all(home);
    Window w(home, assets_source_dir(), first_four());
    const auto rows = card_rows(w, first_four());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), first_four().size());
    const std::vector<QFrame*> cards = w.cards(first_four());
    for (std::size_t i = 1; i < cards.size(); ++i)
        EXPECT_GT(w.area(cards[i]).left(), w.area(cards[i - 1]).right());
}

// Today's table: rows of four in table order, the window within a laptop's screen.
TEST(Window, TodaysProgramsLayOutInRowsOfFour) {
    TempHome home;
    install_all(home);
    Window w(home);
    const auto per_row = static_cast<std::size_t>(kCardsPerRow);
    const auto rows = card_rows(w, programs());
    ASSERT_EQ(rows.size(), (programs().size() + per_row - 1) / per_row);
    std::size_t cards = 0;
    for (const auto& row : rows) {
        EXPECT_LE(row.size(), per_row);
        cards += row.size();
    }
    EXPECT_EQ(cards, programs().size());
    EXPECT_LE(w.app->height(), 860);
}

}  // namespace
}  // namespace vorlo::app
