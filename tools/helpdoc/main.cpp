// vantor-helpdoc: renders one Markdown document to an A4 PDF with Qt's PDF writer.
//
//   vantor-helpdoc IN.md OUT.pdf
//
// The first level-1 heading becomes the PDF title. Body text uses the Chinese font the console
// uses, so the document reads the same as the program. Runs without a display.

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cstdio>
#include <cstdlib>

namespace {

// Tables from Markdown come without spacing; give them full width, thin rules and padding.
void format_tables(QTextDocument& doc) {
    for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table) continue;
        QTextTableFormat f = table->format();
        f.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        f.setBorderCollapse(true);
        f.setBorder(1);
        f.setBorderBrush(QColor(0x88, 0x88, 0x88));
        f.setCellSpacing(0);
        f.setCellPadding(4);
        table->setFormat(f);
    }
}

QString first_font(const QStringList& families) {
    const QStringList known = QFontDatabase::families();
    for (const QString& f : families) {
        if (known.contains(f)) return f;
    }
    return {};
}

// Air around headings and paragraphs, and a shaded background for code, so the pages read
// like a manual rather than a wall of text. Margins are in pixels at 96 dpi,
// scaled to the page by the layout.
void format_blocks(QTextDocument& doc) {
    QTextCursor cursor(&doc);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        cursor.setPosition(b.position());
        QTextBlockFormat f = b.blockFormat();
        if (f.headingLevel() > 0) {
            f.setTopMargin(f.headingLevel() == 1 ? 0 : 14);
            f.setBottomMargin(4);
        } else if (f.hasProperty(QTextFormat::BlockCodeFence)) {
            f.setBackground(QColor(0xf0, 0xf2, 0xf4));
            f.setLeftMargin(12);
            // Each code line is a block of its own: air only after the last one.
            const QTextBlock next = b.next();
            if (!next.isValid() || !next.blockFormat().hasProperty(QTextFormat::BlockCodeFence)) {
                f.setBottomMargin(8);
            }
        } else if (!cursor.currentTable() && !cursor.currentList()) {
            f.setTopMargin(0);
            f.setBottomMargin(8);
        }
        cursor.setBlockFormat(f);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantor-helpdoc IN.md OUT.pdf\n");
        return 2;
    }
    // A build machine has no display; the offscreen platform is enough to lay text out.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString in = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);

    QFile src(in);
    if (!src.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vantor-helpdoc: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString markdown = QString::fromUtf8(src.readAll());

    const QString family =
        first_font({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("WenQuanYi Zen Hei")});
    if (family.isEmpty()) {
        std::fprintf(stderr,
                     "vantor-helpdoc: no Chinese font found (install fonts-wqy-microhei)\n");
        return 1;
    }

    QTextDocument doc;
    doc.setDefaultFont(QFont(family, 10));
    doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    format_tables(doc);
    format_blocks(doc);
    const QRegularExpressionMatch title =
        QRegularExpression(QStringLiteral("^# (.+)$"), QRegularExpression::MultilineOption)
            .match(markdown);

    QPdfWriter pdf(out);
    pdf.setTitle(title.hasMatch() ? title.captured(1).trimmed() : QString());
    pdf.setCreator(QStringLiteral("Vantor Manager " VANTOR_VERSION));
    pdf.setResolution(300);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                  QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter));
    doc.print(&pdf);
    if (!QFile::exists(out) || QFile(out).size() == 0) {
        std::fprintf(stderr, "vantor-helpdoc: writing %s failed\n", argv[2]);
        return 1;
    }
    return 0;
}
