#pragma once
// The program's one window: identity fields, the detected DJ software, the start button, the
// progress of a run and its final message.

#include <QImage>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "collector/collection_run.h"
#include "collector/programs.h"
#include "core/json_value.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vorlo::app {

class PostGate;

// One collection run: anonymous flag, DJ name, collection name, selected keys, callbacks.
using RunFunction = std::function<void(
    bool anonymize, const std::string& dj_name, const std::string& collection_name,
    const std::vector<std::string>& selected_sources, const RunCallbacks&)>;

// The summary text shown after a successful upload.
using SummaryFunction =
    std::function<std::string(const JsonValue& bundle, const std::vector<std::string>& accepted)>;

enum class MessageKind { Information, Warning, Error };

// Shows a modal message box and returns once the user has closed it.
using MessageFunction = std::function<void(QWidget* parent, MessageKind kind, const QString& title,
                                           const QString& text)>;

// The standard modal boxes of the toolkit.
void show_message_box(QWidget* parent, MessageKind kind, const QString& title, const QString& text);

struct AppOptions {
    std::filesystem::path home;  // where the presence test looks
    QString assets_dir;          // the folder holding djay.png, serato.png, ...
    RunFunction run;
    SummaryFunction summary;
    MessageFunction message = show_message_box;
    // The programs shown as cards, four to a row in this order; they outlive the window.
    std::span<const Program> programs = vorlo::programs();
};

// The cards of one row of the window.
inline constexpr int kCardsPerRow = 4;

// The window. Built on the main thread; it deletes itself when closed. A run's worker thread
// never touches it: its callbacks post their work to the window's event loop, and whatever is
// posted after the window is gone is dropped.
class App : public QWidget {
  public:
    explicit App(AppOptions options, QWidget* parent = nullptr);
    ~App() override;

    App(const App&) = delete;
    App& operator=(const App&) = delete;

  private:
    void build();
    QFrame* build_identity_box();
    QFrame* build_software_box();
    // A card of the full size, or the smaller one of a window with more than one row of cards.
    QFrame* build_card(const Program& program, bool compact);
    void center();

    // The row of `key` among the window's programs; null when there is none.
    const Program* program_of(const std::string& key) const;
    void sync_collection();
    void toggle_anon();
    void toggle_itunes_tip();

    void start();
    // The run's callbacks; they run on the worker and only post to the window.
    static void on_progress(const std::shared_ptr<PostGate>& gate, App* window,
                            const std::string& label, int percent);
    static void on_done(const std::shared_ptr<PostGate>& gate, App* window,
                        const SummaryFunction& summary, const JsonValue& bundle,
                        const std::vector<std::string>& accepted);
    static void on_error(const std::shared_ptr<PostGate>& gate, App* window,
                         const std::string& message);
    void finish(const QString& message, bool ok);

    AppOptions options;
    std::shared_ptr<PostGate> gate;

    std::string anon_id;
    QCheckBox* anon_var = nullptr;
    QLineEdit* dj_entry = nullptr;
    QLineEdit* col_entry = nullptr;
    std::vector<std::pair<std::string, QCheckBox*>> sw_vars;
    std::map<std::string, QImage> sw_images;
    QFrame* itunes_tip = nullptr;
    QWidget* tip_row = nullptr;
    QLabel* prog_label = nullptr;
    QProgressBar* prog_bar = nullptr;
    QPushButton* btn = nullptr;
    QVBoxLayout* stack = nullptr;
};

}  // namespace vorlo::app
