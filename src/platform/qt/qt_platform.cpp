// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt_platform.h"

#include <QIcon>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include "dark_appearance.h"

namespace qtview {

QtPlatform::QtPlatform(int& argc, char** argv)
    : argc_(argc), argv_(argv), mailbox_([this](const std::string& name) {
        if (WindowView* view = View()) view->Press(name);
      }) {}

QtPlatform::~QtPlatform() {
  mailbox_.Close();
  keyPlayer_.reset();
  // Widgets go before the QApplication that they need.
  views_.clear();
  appMenuBar_.reset();
}

QApplication& QtPlatform::QtApp() {
  if (!qt_) {
    // The window's steps are a few small rectangles: through shared memory, X wants a round
    // trip before each is painted again, which doubled the main thread's wake-ups on the beat.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    qt_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setApplicationName(QStringLiteral("ostinova3"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    // The installed desktop entry, icon and metainfo all carry this id.
    QApplication::setDesktopFileName(QStringLiteral("org.ostinova.Ostinova3"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.ostinova.Ostinova3")));
    if (followDark_) ApplyDarkAppearance();
    if (keyLookup_) PlayFromKeys(keyLookup_);
  }
  return *qt_;
}

void QtPlatform::PlayFromKeys(KeyLookup lookup) {
  keyLookup_ = std::move(lookup);
  if (!qt_) return;
  keyPlayer_ = std::make_unique<KeyPlayer>(keyLookup_, [this] { return View(); });
  qt_->installEventFilter(keyPlayer_.get());
}

void QtPlatform::WatchPresses(std::function<void(const std::string&)> watcher) {
  pressWatcher_ = std::move(watcher);
  for (auto& view : views_) view->WatchPresses(pressWatcher_);
}

void QtPlatform::UseSystemDarkAppearance() {
  followDark_ = true;
  if (qt_) {
    ApplyDarkAppearance();
  } else {
    PrepareDarkAppearance();
  }
}

void QtPlatform::InitializeToolkit() { QtApp(); }

void QtPlatform::AtLateStartup(std::function<void()> step) {
  // A zero timer fires on the first turn of the event loop, so the step runs once it has begun.
  QTimer::singleShot(0, &QtApp(), std::move(step));
}

void QtPlatform::SetApplication(toolkit::Application& app) {
  QtApp();
  app_ = &app;
#ifdef Q_OS_MACOS
  // A menu bar without a parent is the one shown while no window is in front.
  if (app.MenuBarOf() != nullptr) {
    appMenuBar_ = std::make_unique<QMenuBar>(nullptr);
    FillMenuBar(*appMenuBar_, *app.MenuBarOf(), app_);
  }
#endif
}

void QtPlatform::ShowWindow(toolkit::Window& window) {
  QtApp();
  views_.push_back(std::make_unique<WindowView>(window, app_, marksGuide_));
  WindowView& view = *views_.back();
  view.WatchPresses(pressWatcher_);
  mailbox_.Open();
  if (window.properties.visible) {
    view.MainWindow().show();
    view.MainWindow().raise();
    view.MainWindow().activateWindow();
  }
  if (shown_) shown_(window);
}

void QtPlatform::ShowMessageBox(const std::string& text) {
  QtApp();
  QWidget* parent = views_.empty() ? nullptr : &views_.back()->MainWindow();
  QMessageBox box(parent);
  box.setWindowTitle(QStringLiteral("Ostinova 3"));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  // The performer may want to copy an address out of the text.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.setStandardButtons(QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

int QtPlatform::RunEventLoop() {
  QtApp();
  int status = 0;
  if (quitStatus_) {
    status = *quitStatus_;
  } else {
    looping_ = true;
    status = QApplication::exec();
    looping_ = false;
  }
  // The models may go away soon after the loop ends; the views must not outlive them attached.
  mailbox_.Close();
  for (auto& view : views_) view->Detach();
  return status;
}

void QtPlatform::Quit(int status) {
  if (looping_) {
    QApplication::exit(status);
  } else {
    quitStatus_ = status;
  }
}

}  // namespace qtview
