// The programs' command lines: --help and --version print and exit without touching the home
// directory; each vantorctl command has its --help; the help documents are built.
#include "program_run.h"
#include "temp_dir.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct Outcome {
    int status = -1;
    QString out, err;
};

Outcome run(const char* program, const QStringList& args, const TempDir& home) {
    const ProgramRun r = run_program(program, args, home.path());
    return {r.status, QString::fromStdString(r.out), QString::fromStdString(r.err)};
}

bool home_is_empty(const TempDir& home) {
    return std::filesystem::is_empty(home.path());
}

TEST(Cli, VantorctlHelpAndVersion) {
    const QString version = QStringLiteral("vantorctl " VANTOR_VERSION "\n");
    const struct {
        QStringList args;
        int status;
        const char* out; // start of stdout, or of stderr for a failure
    } cases[] = {
        {{QStringLiteral("--version")}, 0, "vantorctl " VANTOR_VERSION "\n"},
        {{QStringLiteral("--help")}, 0, "usage: vantorctl COMMAND"},
        {{QStringLiteral("help")}, 0, "usage: vantorctl COMMAND"},
        {{QStringLiteral("reboot"), QStringLiteral("--help")}, 0, "usage: vantorctl reboot IP..."},
        {{QStringLiteral("reboot"), QStringLiteral("127.0.0.1"), QStringLiteral("-h")},
         0,
         "usage: vantorctl reboot IP..."},
        {{QStringLiteral("help"), QStringLiteral("scan")}, 0, "usage: vantorctl scan FIRST LAST"},
        {{QStringLiteral("search"), QStringLiteral("--help")}, 0, "usage: vantorctl search"},
        {{QStringLiteral("reset"), QStringLiteral("--help")}, 0, "usage: vantorctl reset MAC"},
        {{QStringLiteral("stats"), QStringLiteral("--help")}, 0, "usage: vantorctl stats IP"},
        {{QStringLiteral("cfg"), QStringLiteral("--help")}, 0, "usage: vantorctl cfg"},
        {{QStringLiteral("help"), QStringLiteral("blink")},
         2,
         "vantorctl: unknown command 'blink'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        TempDir home;
        const Outcome r = run(VANTORCTL, c.args, home);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE((c.status == 0 ? r.out : r.err).startsWith(QString::fromUtf8(c.out)))
            << r.out.toStdString() << r.err.toStdString();
        if (c.status == 0) {
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
            // Help never reads settings nor opens the management port.
            EXPECT_TRUE(home_is_empty(home));
        }
    }
    // The common options are part of every device command's help.
    TempDir home;
    EXPECT_TRUE(run(VANTORCTL, {QStringLiteral("settime"), QStringLiteral("--help")}, home)
                    .out.contains(QStringLiteral("VANTOR_PASSWORD")));
    EXPECT_EQ(run(VANTORCTL, {QStringLiteral("--version")}, home).out, version);
}

#ifdef VANTORM
TEST(Cli, VantormHelpAndVersionExitBeforeTheWindow) {
    TempDir home;
    Outcome r = run(VANTORM, {QStringLiteral("--version")}, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, QStringLiteral("vantorm " VANTOR_VERSION "\n"));
    r = run(VANTORM, {QStringLiteral("-d1"), QStringLiteral("--help")}, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("usage: vantorm [-d1]\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("--version")));
    // Neither created settings nor a log in the home directory.
    EXPECT_TRUE(home_is_empty(home));
}

TEST(Cli, HelpDocumentsAreRenderedBesideTheConsole) {
    for (const char* name : {"Vantor Manager快速入门.pdf", "Vantor Manager参考手册.pdf"}) {
        SCOPED_TRACE(name);
        QFile pdf(QStringLiteral(HELP_PDF_DIR "/") + QString::fromUtf8(name));
        ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
        const QByteArray bytes = pdf.readAll();
        EXPECT_TRUE(bytes.startsWith("%PDF-"));
        EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
        // Text pages with the Chinese font embedded, not an empty shell.
        EXPECT_GT(bytes.size(), 20000);
        EXPECT_TRUE(bytes.contains("/FontFile2"));
    }
}
#endif

} // namespace
