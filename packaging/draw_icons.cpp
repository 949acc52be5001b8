// Draws the console's own icons: the application icon and the tool bar fallbacks used where the
// desktop's icon theme lacks one. The PNGs are kept in src/ui/icons/; run this again after a
// change here:
//   g++ -std=c++20 -fPIC packaging/draw_icons.cpp $(pkg-config --cflags --libs Qt6Gui) \
//       -o /tmp/draw_icons && QT_QPA_PLATFORM=offscreen /tmp/draw_icons src/ui/icons

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

// Draws a fixed set of icons as PNG files into the directory given as the only argument. main
// passes each icon's name, pixel size and a drawing lambda to save, which prepares a transparent
// square image scaled so that drawing code always works on a 32 x 32 grid, runs the lambda and
// writes <name>.png. The helpers device_box, folder, plus and page draw shared parts in grid units
// and leave their own pen and brush set, so callers set theirs again afterwards. Every icon is
// attempted even after a failed write; the exit code is 1 if any write failed and 2 on wrong
// usage.
const QColor BLUE(0x1f, 0x5f, 0xa8), DARK(0x33, 0x3a, 0x44), GREEN(0x2e, 0x9d, 0x4f),
    RED(0xc8, 0x3a, 0x32), AMBER(0xe0, 0x9a, 0x1a), PAPER(0xf4, 0xf6, 0xf8);

// Returns what QImage::save reports, so a missing or unwritable directory shows up as false here.
bool save(const QString& dir, const char* name, int size,
          const std::function<void(QPainter&)>& draw) {
    // A transparent premultiplied ARGB image lets antialiased edges blend with any background
    // behind the icon.
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // For example, size 256 gives a scale of 8, so the grid point (16, 6) lands on pixel (128,
    // 48); size 32 draws one pixel per grid unit.
    p.scale(size / 32.0, size / 32.0); // every icon is drawn on a 32 x 32 grid
    draw(p);
    // Ends painting before the image is written, so all drawing has reached img.
    p.end();
    return img.save(dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

// Round caps and joins make the ends of arrows and crosses rounded; the width is in grid units and
// scales with the image.
QPen pen(const QColor& c, double w) {
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A terminal server seen from the front: a box with a row of ports and a run lamp.
void device_box(QPainter& p, const QRectF& r, const QColor& body) {
    p.setPen(pen(DARK, 1.2));
    p.setBrush(body);
    p.drawRoundedRect(r, 2, 2);
    // Ports and lamp are filled without an outline.
    p.setPen(Qt::NoPen);
    p.setBrush(DARK);
    // Ports start at 0.8, 2.1, 3.4 and 4.7 widths of w and are w wide; for a 22-unit box w is
    // about 3.14, so the last port ends near 17.9 and the lamp sits about 2.8 units in from the
    // right edge.
    const double w = r.width() / 7;
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(r.left() + w * (0.8 + 1.3 * i), r.center().y() - 1.5, w, 3));
    p.setBrush(GREEN);
    p.drawEllipse(QPointF(r.right() - w * 0.9, r.center().y()), 1.6, 1.6);
}

// The tab runs from x 3 to 12 with a slanted step down to the body's top at y 11; pen DARK and
// brush AMBER stay set afterwards.
void folder(QPainter& p) {
    QPainterPath f;
    f.moveTo(3, 8);
    f.lineTo(12, 8);
    f.lineTo(14, 11);
    f.lineTo(28, 11);
    f.lineTo(28, 26);
    f.lineTo(3, 26);
    f.closeSubpath();
    p.setPen(pen(DARK, 1.2));
    p.setBrush(AMBER);
    p.drawPath(f);
}

// Each cross arm reaches 0.55 of the radius from the centre; the pen is left white, 2 units wide.
void plus(QPainter& p, QPointF c, double r, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, r, r);
    p.setPen(pen(Qt::white, 2));
    p.drawLine(c - QPointF(r * 0.55, 0), c + QPointF(r * 0.55, 0));
    p.drawLine(c - QPointF(0, r * 0.55), c + QPointF(0, r * 0.55));
}

// The top right corner is cut from (20, 3) to (26, 9); the loop draws text lines at y 13, 17 and
// 21, since 25 is past 24.
void page(QPainter& p) {
    QPainterPath d;
    d.moveTo(7, 3);
    d.lineTo(20, 3);
    d.lineTo(26, 9);
    d.lineTo(26, 29);
    d.lineTo(7, 29);
    d.closeSubpath();
    p.setPen(pen(DARK, 1.2));
    p.setBrush(PAPER);
    p.drawPath(d);
    p.setPen(pen(QColor(0x9a, 0xa4, 0xae), 1.2));
    for (int y = 13; y <= 24; y += 4) p.drawLine(QPointF(11, y), QPointF(22, y));
}

} // namespace

int main(int argc, char* argv[]) {
    // The application object comes first; drawing the "?" text in help-contents needs it for
    // fonts.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_icons OUTDIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // Combined with &= so that one failed write does not stop the icons after it.
    bool ok = true;

    // The only icon drawn at 256 pixels.
    ok &= save(dir, "vantor-manager", 256, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(BLUE);
        p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
        // Two devices on one network line.
        p.setPen(pen(Qt::white, 1.4));
        p.drawLine(QPointF(16, 6), QPointF(16, 26));
        p.drawLine(QPointF(7, 26), QPointF(25, 26));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 6), 2.2, 2.2);
        // The boxes are drawn after the network lines, so they cover the lines where they cross.
        device_box(p, QRectF(5, 9, 22, 6), PAPER);
        device_box(p, QRectF(5, 17, 22, 6), PAPER);
    });
    ok &= save(dir, "folder-new", 32, [](QPainter& p) {
        folder(p);
        plus(p, QPointF(23, 22), 6.5, GREEN);
    });
    ok &= save(dir, "list-add", 32, [](QPainter& p) {
        device_box(p, QRectF(2, 6, 24, 8), PAPER);
        plus(p, QPointF(22, 22), 7, GREEN);
    });
    ok &= save(dir, "edit-delete", 32, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(RED);
        p.drawEllipse(QPointF(16, 16), 13, 13);
        p.setPen(pen(Qt::white, 3));
        p.drawLine(QPointF(11, 11), QPointF(21, 21));
        p.drawLine(QPointF(21, 11), QPointF(11, 21));
    });
    ok &= save(dir, "edit-find", 32, [](QPainter& p) {
        p.setPen(pen(DARK, 3));
        p.setBrush(QColor(0xd6, 0xe6, 0xf5));
        p.drawEllipse(QPointF(13, 13), 8.5, 8.5);
        p.setPen(pen(DARK, 4));
        p.drawLine(QPointF(19.5, 19.5), QPointF(28, 28));
    });
    ok &= save(dir, "preferences-system", 32, [](QPainter& p) {
        // After eight 45-degree turns the rotation adds up to 360, so the painter ends where the
        // translate left it; the disc of radius 9.5 covers the inner ends of the teeth, which
        // reach y -6.
        p.translate(16, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(DARK);
        for (int i = 0; i < 8; ++i) {
            p.drawRoundedRect(QRectF(-2.5, -14, 5, 8), 1, 1);
            p.rotate(45);
        }
        p.drawEllipse(QPointF(0, 0), 9.5, 9.5);
        p.setBrush(PAPER);
        p.drawEllipse(QPointF(0, 0), 4, 4);
    });
    ok &= save(dir, "document-open", 32, [](QPainter& p) {
        folder(p);
        p.setPen(pen(BLUE, 2.5));
        p.drawLine(QPointF(16, 23), QPointF(16, 14));
        p.drawLine(QPointF(12, 17), QPointF(16, 13));
        p.drawLine(QPointF(20, 17), QPointF(16, 13));
    });
    ok &= save(dir, "document-save-as", 32, [](QPainter& p) {
        page(p);
        p.setPen(pen(BLUE, 2.5));
        p.drawLine(QPointF(16, 9), QPointF(16, 22));
        p.drawLine(QPointF(11.5, 17.5), QPointF(16, 22));
        p.drawLine(QPointF(20.5, 17.5), QPointF(16, 22));
    });
    ok &= save(dir, "help-contents", 32, [](QPainter& p) {
        page(p);
        p.setPen(Qt::NoPen);
        p.setBrush(BLUE);
        p.drawEllipse(QPointF(22, 23), 7, 7);
        // The pen colour sets the text colour; the 10-pixel font size is in grid units like
        // everything else.
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(10);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(15, 16, 14, 14), Qt::AlignCenter, QStringLiteral("?"));
    });
    ok &= save(dir, "help-about", 32, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(BLUE);
        p.drawEllipse(QPointF(16, 16), 13, 13);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 9.5), 2.2, 2.2);
        p.drawRoundedRect(QRectF(14, 13.5, 4, 11), 1.5, 1.5);
    });
    ok &= save(dir, "application-exit", 32, [](QPainter& p) {
        p.setPen(pen(DARK, 1.4));
        p.setBrush(PAPER);
        p.drawRect(QRectF(4, 4, 14, 24));
        p.setPen(pen(RED, 3));
        p.drawLine(QPointF(12, 16), QPointF(28, 16));
        p.drawLine(QPointF(23, 11), QPointF(28, 16));
        p.drawLine(QPointF(23, 21), QPointF(28, 16));
    });
    // One message for the run, because ok does not say which icon failed.
    if (!ok) std::fprintf(stderr, "draw_icons: writing into %s failed\n", argv[1]);
    return ok ? 0 : 1;
}
