#include "app/app.h"

#include <QCheckBox>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <exception>

#include "app/logo.h"
#include "app/workers.h"
#include "collector/programs.h"
#include "core/identity.h"
#include "scanners/itunes/itunes.h"

namespace vorlo::app {
namespace {

// Palette.
constexpr const char* BG = "#1a1a1a";
constexpr const char* BG1 = "#232325";
constexpr const char* FG = "#f0f0f3";
constexpr const char* MUT = "#888888";
constexpr const char* ACC = "#c0a0ff";

constexpr int CARD_W = 150;
constexpr int CARD_BORDER = 2;

// Where a card's items hang, below the inner side of its border, and its height. A window with
// more than one row of cards uses the smaller card, its tick box in the top right corner, so that
// two rows fit a laptop's screen.
struct CardLayout {
    int height;
    int logo_size;
    int glyph_points;  // the glyph shown when the logo cannot be read
    int logo;
    int name;
    int status;
    int check;  // below the status, centred; negative: in the top right corner
};
constexpr CardLayout kFullCard{190, kLogoSize, 34, 16, 106, 128, 152};
constexpr CardLayout kCompactCard{124, kCompactLogoSize, 24, 12, 76, 97, -1};
constexpr int kCornerInset = 6;  // the corner tick box's distance from the border's inner sides

// Vertical room between two rows of cards, over the cells' own margins.
constexpr int kRowGap = 4;

// The button's texts; "&&" shows a literal "&" instead of marking a keyboard mnemonic.
const QString kStartText = QStringLiteral("Scanner && Envoyer");
const QString kRetryText = QStringLiteral("🚀  Scanner && Envoyer");
const QString kRunningText = QStringLiteral("Scan en cours…");

// The system's own user-interface font (San Francisco on macOS, which picks its display or text
// design from the size), at the given size and style.
QFont ui_font(int points, bool bold = false, bool italic = false) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

QString colours(const char* fg, const char* bg) {
    return QStringLiteral("color: %1; background: %2; border: none;")
        .arg(QLatin1String(fg), QLatin1String(bg));
}

QLabel* make_label(const QString& text, const QFont& font, const char* fg, const char* bg,
                   const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setFont(font);
    label->setStyleSheet(colours(fg, bg));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Adds `widget` to `stack` with the given margins outside it; centred unless it stretches.
QWidget* place(QVBoxLayout* stack, QWidget* widget, int sides, int top, int bottom, bool stretch) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(sides, top, sides, bottom);
    layout->setSpacing(0);
    if (stretch)
        layout->addWidget(widget);
    else
        layout->addWidget(widget, 0, Qt::AlignHCenter);
    stack->addWidget(row);
    return row;
}

int floor_half(int v) {
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void show_message_box(QWidget* parent, MessageKind kind, const QString& title,
                      const QString& text) {
    QMessageBox::Icon icon = QMessageBox::Information;
    if (kind == MessageKind::Warning) icon = QMessageBox::Warning;
    if (kind == MessageKind::Error) icon = QMessageBox::Critical;
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);  // server and file texts are never read as markup
    box.exec();
}

App::App(AppOptions opts, QWidget* parent)
    : QWidget(parent), options(std::move(opts)), gate(std::make_shared<PostGate>(this)) {
    setObjectName(QStringLiteral("vorlo_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Vorlo Collector"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("QWidget#vorlo_window { background: %1; }").arg(QLatin1String(BG)));
    build();
    center();
}

App::~App() {
    // From here on a worker's posts are dropped; what is queued already dies with the window.
    gate->close();
}

void App::build() {
    stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The window's size follows its content, and the user cannot resize it.
    stack->setSizeConstraint(QLayout::SetFixedSize);

    place(
        stack,
        make_label(QStringLiteral("Vorlo Collector"), ui_font(22, true), ACC, BG, "title"),
        0, 28, 2, false);
    auto* subtitle = make_label(QStringLiteral("Contribue ta collection — aide à construire\n"
                                               "l'algorithme ultime pour DJs."),
                                ui_font(12), MUT, BG, "subtitle");
    subtitle->setAlignment(Qt::AlignHCenter);
    place(stack, subtitle, 0, 0, 18, false);

    place(stack, build_identity_box(), 28, 10, 10, true);
    place(stack, build_software_box(), 28, 0, 4, true);

    itunes_tip = new QFrame;
    itunes_tip->setObjectName(QStringLiteral("itunes_tip"));
    itunes_tip->setStyleSheet(
        QStringLiteral("QFrame#itunes_tip { background: #2a2010; border: 1px solid #6b5000; }"));
    auto* tip_layout = new QHBoxLayout(itunes_tip);
    tip_layout->setContentsMargins(1 + 12, 1 + 8, 1 + 12, 1 + 8);
    auto* tip_label =
        make_label(QStringLiteral("🎵  iTunes / Serato + iTunes : exporte d'abord ta bibliothèque\n"
                                  "Music.app → Fichier → Bibliothèque → Exporter la bibliothèque\n"
                                  "Sauvegarde le XML sur le Bureau, puis lance le scan."),
                   ui_font(10), "#f0c060", "#2a2010", "tip_label");
    tip_label->setAlignment(Qt::AlignLeft);
    tip_layout->addWidget(tip_label, 0, Qt::AlignLeft);
    tip_layout->addStretch(1);
    tip_row = place(stack, itunes_tip, 28, 6, 0, true);
    toggle_itunes_tip();

    auto* privacy = make_label(
        QStringLiteral(
            "🔒  Aucun fichier audio envoyé · chemins anonymisés · métadonnées uniquement"),
        ui_font(10), MUT, BG, "privacy");
    privacy->setAlignment(Qt::AlignHCenter);
    place(stack, privacy, 28, 8, 0, false);

    place(stack,
          make_label(QStringLiteral("Construisons ensemble l'algorithme ultime pour DJs."),
                     ui_font(13, false, true), ACC, BG, "call"),
          0, 4, 14, false);

    prog_label = make_label(QString(), ui_font(11), FG, BG, "prog_label");
    prog_label->setAlignment(Qt::AlignHCenter);
    prog_label->setMinimumHeight(QFontMetrics(prog_label->font()).height());
    place(stack, prog_label, 0, 0, 0, false);

    prog_bar = new QProgressBar;
    prog_bar->setObjectName(QStringLiteral("prog_bar"));
    prog_bar->setRange(0, 100);
    prog_bar->setValue(0);
    prog_bar->setTextVisible(false);
    prog_bar->setFixedWidth(360);
    place(stack, prog_bar, 28, 0, 0, false);

    btn = new QPushButton(kStartText);
    btn->setObjectName(QStringLiteral("btn"));
    btn->setFont(ui_font(14, true));
    btn->setCursor(Qt::PointingHandCursor);
    btn->setFlat(true);
    btn->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; "
                                      "padding: 12px 24px; }"
                                      "QPushButton:hover { color: %1; background: #9d7fe0; }")
                           .arg(QLatin1String(BG), QLatin1String(ACC)));
    connect(btn, &QPushButton::clicked, this, [this] { start(); });
    place(stack, btn, 0, 14, 24, false);

    toggle_anon();
}

QFrame* App::build_identity_box() {
    auto* form = new QFrame;
    form->setObjectName(QStringLiteral("form"));
    form->setStyleSheet(QStringLiteral("QFrame#form { background: %1; border: 1px solid #333333; }")
                            .arg(QLatin1String(BG1)));
    auto* box = new QVBoxLayout(form);
    box->setContentsMargins(1, 1, 1, 1);
    box->setSpacing(0);

    anon_id = anon_id_from(random_uuid4());

    auto* anon_row = new QHBoxLayout;
    anon_row->setContentsMargins(16, 14, 16, 4);
    anon_var = new QCheckBox(QStringLiteral("Rester anonyme"));
    anon_var->setObjectName(QStringLiteral("anon_check"));
    anon_var->setFont(ui_font(13));
    anon_var->setStyleSheet(colours(FG, BG1));
    anon_var->setChecked(false);
    connect(anon_var, &QCheckBox::clicked, this, [this] { toggle_anon(); });
    anon_row->addWidget(anon_var, 0, Qt::AlignLeft);
    anon_row->addStretch(1);
    box->addLayout(anon_row);

    auto* fields = new QGridLayout;
    fields->setContentsMargins(16, 0, 16, 14);
    fields->setHorizontalSpacing(0);
    fields->setVerticalSpacing(0);
    const QFont entry_font = ui_font(12);
    const int entry_width = QFontMetrics(entry_font).horizontalAdvance(QLatin1Char('0')) * 28 + 4;
    const QString entry_style =
        QStringLiteral(
            "QLineEdit { color: %1; background: #2a2a2c; border: none; padding: 1px; "
            "selection-background-color: #55466f; selection-color: %1; }"
            "QLineEdit:disabled { color: #777777; }")
            .arg(QLatin1String(FG));

    auto add_row = [&](int row, const QString& text, const char* label_name, QLineEdit* entry) {
        auto* label = make_label(text, ui_font(11), MUT, BG1, label_name);
        label->setContentsMargins(0, 3, 0, 3);
        fields->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        entry->setFont(entry_font);
        entry->setFixedWidth(entry_width);
        entry->setStyleSheet(entry_style);
        entry->setFrame(false);
        auto* cell = new QWidget;
        auto* cell_layout = new QHBoxLayout(cell);
        cell_layout->setContentsMargins(10, 3, 0, 3);
        cell_layout->addWidget(entry);
        fields->addWidget(cell, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
    };

    dj_entry = new QLineEdit;
    dj_entry->setObjectName(QStringLiteral("dj_entry"));
    // Every change of the DJ name, typed or written by the program, recomputes the collection.
    connect(dj_entry, &QLineEdit::textChanged, this, [this] { sync_collection(); });
    add_row(0, QStringLiteral("Nom DJ"), "dj_label", dj_entry);

    col_entry = new QLineEdit;
    col_entry->setObjectName(QStringLiteral("col_entry"));
    col_entry->setReadOnly(true);
    add_row(1, QStringLiteral("Collection"), "col_label", col_entry);

    auto* fields_row = new QHBoxLayout;
    fields_row->addLayout(fields);
    fields_row->addStretch(1);
    box->addLayout(fields_row);
    return form;
}

QFrame* App::build_software_box() {
    auto* sw_frame = new QFrame;
    sw_frame->setObjectName(QStringLiteral("sw_frame"));
    sw_frame->setStyleSheet(
        QStringLiteral("QFrame#sw_frame { background: %1; border: 1px solid #333333; }")
            .arg(QLatin1String(BG1)));
    auto* box = new QVBoxLayout(sw_frame);
    box->setContentsMargins(1, 1, 1, 1);
    box->setSpacing(0);

    auto* heading = make_label(QStringLiteral("Quel(s) logiciel(s) DJ tu utilises ?"),
                               ui_font(12, true), FG, BG1, "sw_heading");
    heading->setContentsMargins(16, 12, 16, 6);
    box->addWidget(heading, 0, Qt::AlignLeft);

    // Four cards to a row, in the table's order.
    const bool compact = options.programs.size() > static_cast<std::size_t>(kCardsPerRow);
    auto* sw_grid = new QGridLayout;
    sw_grid->setContentsMargins(16, 0, 16, 16);
    sw_grid->setHorizontalSpacing(0);
    sw_grid->setVerticalSpacing(compact ? kRowGap : 0);
    int index = 0;
    for (const Program& program : options.programs) {
        QFrame* card = build_card(program, compact);
        auto* cell = new QWidget;
        auto* cell_layout = new QHBoxLayout(cell);
        cell_layout->setContentsMargins(10, 4, 10, 4);
        cell_layout->addWidget(card, 0, Qt::AlignCenter);
        const int column = index % kCardsPerRow;
        sw_grid->addWidget(cell, index / kCardsPerRow, column);
        sw_grid->setColumnStretch(column, 1);
        ++index;
    }
    box->addLayout(sw_grid);
    return sw_frame;
}

QFrame* App::build_card(const Program& program, const bool compact) {
    const CardLayout& layout = compact ? kCompactCard : kFullCard;
    const std::string key(program.key);
    // Present: detected and ticked. Refused: the system would not show its places (a guarded
    // folder the user has not allowed); it may be there, so it is ticked too and the run says
    // where access is granted. Absent: not detected, not ticked. Every card can be ticked.
    const PlaceState presence = program_present(program, options.home);
    const bool detected = presence == PlaceState::Present;
    const bool refused = presence == PlaceState::Refused;
    const char* border = detected ? "#8fd78f" : refused ? "#d9a441" : "#444444";
    const char* background = detected ? "#202422" : refused ? "#262218" : "#1e1e20";
    const char* label_colour = detected ? "#8fd78f" : refused ? "#f0c060" : FG;
    const QString status = detected  ? QStringLiteral("Détecté ✓")
                           : refused ? QStringLiteral("Accès refusé")
                                     : QStringLiteral("Non détecté");
    const char* status_colour = detected ? "#8fd78f" : refused ? "#f0c060" : "#555555";

    const QString qkey = QString::fromStdString(key);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card_") + qkey);
    card->setFixedSize(CARD_W, layout.height);
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(QStringLiteral("QFrame#card_%1 { background: %2; border: %3px solid %4; }")
                            .arg(qkey, QLatin1String(background), QString::number(CARD_BORDER),
                                 QLatin1String(border)));

    // Items hang by their top edge at fixed distances below the inner side of the border.
    auto hang = [&](QWidget* item, int distance) {
        item->setParent(card);
        item->adjustSize();
        item->move((CARD_W - item->width()) / 2, CARD_BORDER + distance);
    };

    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("logo_") + qkey);
    logo->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(background));
    if (auto image =
            load_logo(QDir(options.assets_dir).filePath(text_of(program.logo)), layout.logo_size)) {
        sw_images[key] = *image;
        logo->setPixmap(QPixmap::fromImage(sw_images[key]));
        logo->setFixedSize(layout.logo_size, layout.logo_size);
    } else {
        logo->setText(QStringLiteral("🎧"));
        logo->setFont(ui_font(layout.glyph_points));
    }
    hang(logo, layout.logo);

    hang(make_label(text_of(program.card_label), ui_font(11, true), label_colour, background,
                    qPrintable(QStringLiteral("name_") + qkey)),
         layout.name);
    hang(make_label(status, ui_font(8), status_colour, background,
                    qPrintable(QStringLiteral("status_") + qkey)),
         layout.status);

    auto* check = new QCheckBox;
    check->setObjectName(QStringLiteral("check_") + qkey);
    check->setStyleSheet(QStringLiteral("QCheckBox { background: %1; border: none; }")
                             .arg(QLatin1String(background)));
    check->setChecked(detected || refused);
    sw_vars.emplace_back(key, check);
    if (program.shows_export_tip)
        connect(check, &QCheckBox::toggled, this, [this] { toggle_itunes_tip(); });
    if (layout.check >= 0) {
        hang(check, layout.check);
    } else {
        check->setParent(card);
        check->adjustSize();
        check->move(CARD_W - CARD_BORDER - kCornerInset - check->width(),
                    CARD_BORDER + kCornerInset);
    }
    return card;
}

void App::center() {
    stack->activate();
    adjustSize();
    QScreen* screen_now = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (screen_now == nullptr) return;
    const QRect area = screen_now->geometry();
    move(area.x() + floor_half(area.width() - width()),
         area.y() + floor_half(area.height() - height()));
}

const Program* App::program_of(const std::string& key) const {
    for (const Program& program : options.programs)
        if (program.key == key) return &program;
    return nullptr;
}

void App::sync_collection() {
    const std::string name =
        collection_name(anon_var->isChecked(), dj_entry->text().toStdString(), anon_id);
    col_entry->setReadOnly(false);
    col_entry->setText(QString::fromStdString(name));
    col_entry->setReadOnly(true);
}

void App::toggle_anon() {
    const bool anonymous = anon_var->isChecked();
    dj_entry->setEnabled(!anonymous);
    if (anonymous) dj_entry->setText(QString());
    sync_collection();
}

namespace {

// Whether an export of the Music library would help: no library file the scanner can open (none
// there, or access refused). A readable library file is read as it is.
bool music_export_needed(const std::filesystem::path& home) {
    return itunes::library_file_access(home) != itunes::LibraryFileAccess::Readable;
}

}  // namespace

void App::toggle_itunes_tip() {
    bool show = false;
    for (const auto& [key, check] : sw_vars) {
        const Program* program = program_of(key);
        if (program != nullptr && program->shows_export_tip && check->isChecked()) show = true;
    }
    if (show) show = music_export_needed(options.home);
    tip_row->setVisible(show);
    // The window follows its content at once, keeping its position.
    if (stack != nullptr) stack->activate();
}

void App::start() {
    btn->setEnabled(false);
    btn->setText(kRunningText);
    prog_bar->setValue(0);
    prog_label->setText(QStringLiteral("Démarrage…"));

    std::vector<std::string> selected;
    for (const auto& [key, check] : sw_vars) {
        if (check->isChecked()) selected.push_back(key);
    }
    if (selected.empty()) {
        btn->setEnabled(true);
        btn->setText(kRetryText);
        options.message(this, MessageKind::Warning, QStringLiteral("Vorlo"),
                        QStringLiteral("Sélectionne au moins un logiciel DJ."));
        return;
    }

    const bool anonymize = anon_var->isChecked();
    std::string dj_name = dj_entry->text().toStdString();
    std::string collection = col_entry->text().toStdString();
    std::shared_ptr<PostGate> post_gate = gate;
    App* window = this;
    RunFunction run = options.run;
    SummaryFunction summary = options.summary;
    start_worker([=] {
        RunCallbacks callbacks;
        callbacks.on_progress = [post_gate, window](const std::string& label, int percent) {
            on_progress(post_gate, window, label, percent);
        };
        callbacks.on_done = [post_gate, window, summary](const JsonValue& bundle,
                                                         const std::vector<std::string>& found) {
            on_done(post_gate, window, summary, bundle, found);
        };
        callbacks.on_error = [post_gate, window](const std::string& message) {
            on_error(post_gate, window, message);
        };
        try {
            if (!run) throw std::runtime_error("no collection run in this build");
            run(anonymize, dj_name, collection, selected, callbacks);
        } catch (const std::exception& e) {
            on_error(post_gate, window, e.what());
        } catch (...) {
            on_error(post_gate, window, "unknown failure");
        }
    });
}

void App::on_progress(const std::shared_ptr<PostGate>& gate, App* window, const std::string& label,
                      int percent) {
    const QString text = QString::fromStdString(label);
    gate->post([window, text] { window->prog_label->setText(text); });
    gate->post([window, percent] { window->prog_bar->setValue(percent); });
}

void App::on_done(const std::shared_ptr<PostGate>& gate, App* window,
                  const SummaryFunction& summary, const JsonValue& bundle,
                  const std::vector<std::string>& accepted) {
    const QString text = QString::fromStdString(summary ? summary(bundle, accepted) : "");
    gate->post([window, text] { window->finish(text, true); });
}

void App::on_error(const std::shared_ptr<PostGate>& gate, App* window, const std::string& message) {
    const QString text = QString::fromStdString(message);
    gate->post([window, text] { window->finish(text, false); });
}

void App::finish(const QString& message, bool ok) {
    prog_bar->setValue(ok ? 100 : 0);
    prog_label->setText(QString());
    // The box runs its own event loop; the window may be closed from outside meanwhile.
    const QPointer<App> alive(this);
    const MessageFunction show = options.message;  // outlives the window if it goes
    if (ok) {
        show(this, MessageKind::Information, QStringLiteral("Vorlo Collector"), message);
        if (alive) close();  // the window deletes itself, which ends the event loop and the program
        return;
    }
    show(this, MessageKind::Error, QStringLiteral("Erreur"), message);
    if (!alive) return;
    btn->setEnabled(true);
    btn->setText(kRetryText);
}

}  // namespace vorlo::app
