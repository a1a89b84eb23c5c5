// SPDX-License-Identifier: GPL-3.0-or-later
#include "dark_appearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#ifdef OSTINOVA_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#endif

namespace qtview {

namespace {

#ifdef OSTINOVA_HAVE_QTDBUS
// The desktop portal's appearance setting: 1 asks for dark, 2 for light, 0 has no preference.
bool PortalPrefersDark() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  // Start-up must not hang on a portal that is slow to start.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 300);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  QVariant value = reply.arguments().first();
  // The portal wraps the value in a variant, and older ones in a second one.
  while (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  return value.toUInt() == 1;
}
#endif

bool DesktopPrefersDark() {
  if (qEnvironmentVariable("GTK_THEME").endsWith(QLatin1String(":dark"))) return true;
#ifdef OSTINOVA_HAVE_QTDBUS
  return PortalPrefersDark();
#else
  return false;
#endif
}

QPalette DarkPalette() {
  const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230), disabled(112, 112, 112);
  const QColor highlight(42, 130, 218);
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window.lighter(135));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Light, window.lighter(150));
  p.setColor(QPalette::Midlight, window.lighter(125));
  p.setColor(QPalette::Mid, window.darker(120));
  p.setColor(QPalette::Dark, window.darker(150));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Link, highlight.lighter(130));
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabled);
  }
  // A performer reads at a glance which buttons can be played: locked ones sink into the window.
  p.setColor(QPalette::Disabled, QPalette::Button, window);
  return p;
}

}  // namespace

void PrepareDarkAppearance() {
#ifdef Q_OS_WIN
  // Dark frames and a dark palette when the system is dark; the performer's own choice wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "windows:darkmode=2");
#endif
  // macOS follows the system on its own; the Linux desktops are looked at once Qt runs.
}

void ApplyDarkAppearance() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  // A theme that already paints dark (KDE's does) is left alone.
  if (QApplication::palette().color(QPalette::Window).lightness() < 128) return;
  if (!DesktopPrefersDark()) return;
  // Fusion draws every control from the palette, so the dark colours reach all of them.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
    QApplication::setStyle(fusion);
  QApplication::setPalette(DarkPalette());
#endif
}

}  // namespace qtview
