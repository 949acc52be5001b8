#include "ui/icons.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>

namespace {

// Buttons of dialogs and message boxes read as words, as desktop programs show them.
class DesktopStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

} // namespace

QIcon theme_icon(const char* name) {
    const QString n = QString::fromLatin1(name);
    return QIcon::fromTheme(n, QIcon(QStringLiteral(":/icons/") + n + QStringLiteral(".png")));
}

QIcon app_icon() {
    return QIcon(QStringLiteral(":/icons/vantor-manager.png"));
}

void apply_desktop_style() {
    QStyle* base = QApplication::style();
    // Without a desktop theme Qt may fall back to its plain "Windows" look.
    if (!base || base->name().compare(QStringLiteral("windows"), Qt::CaseInsensitive) == 0) {
        base = QStyleFactory::create(QStringLiteral("Fusion"));
    } else {
        base = QStyleFactory::create(base->name());
    }
    QApplication::setStyle(new DesktopStyle(base));
}
