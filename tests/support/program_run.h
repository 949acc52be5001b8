#pragma once
// Runs one of the built programs (vantorctl, vantorm) for a test and collects what it did:
// exit status (-1 when it crashed or had to be killed), stdout and stderr.
//
//   ProgramRun r = run_program(VANTORCTL, {QStringLiteral("query"), ip}, home.path());
//   EXPECT_EQ(r.status, 0) << r.err;
//
// The program sees VANTORM_HOME = `home`, the offscreen platform, and $VANTOR_PASSWORD only
// when `password` is given. A program still running after 30 s is killed and the test fails.

#include "qtapp.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;
    std::string out, err;

    // stdout as one JSON object.
    QJsonObject json() const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    }
    // stdout as JSON objects, one per line; a line that is not an object fails the test.
    std::vector<QJsonObject> objects() const {
        std::vector<QJsonObject> v;
        for (const QByteArray& line : QByteArray::fromStdString(out).split('\n')) {
            if (line.isEmpty()) continue;
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            EXPECT_TRUE(doc.isObject()) << line.toStdString();
            v.push_back(doc.object());
        }
        return v;
    }
};

// `password`: $VANTOR_PASSWORD (unset when null); `input`: written to stdin, which is then
// closed; `interrupt_ms` > 0: SIGINT after that long, as a user's Ctrl+C.
inline ProgramRun run_program(const char* program, const QStringList& args,
                              const std::filesystem::path& home, const char* password = nullptr,
                              const QByteArray& input = {}, int interrupt_ms = 0) {
    ensure_qt_app();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTORM_HOME"), QString::fromStdString(home.string()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("VANTOR_PASSWORD"));
    if (password) env.insert(QStringLiteral("VANTOR_PASSWORD"), QString::fromUtf8(password));
    p.setProcessEnvironment(env);
    p.start(QString::fromUtf8(program), args);
    p.write(input);
    p.closeWriteChannel();
    if (interrupt_ms > 0 && p.waitForStarted()) {
        p.waitForFinished(interrupt_ms);
        if (p.state() == QProcess::Running) ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    }
    ProgramRun r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << program << " did not finish";
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}
