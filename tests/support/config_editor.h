/*
 * Tests of the configuration editor run against real files with no visible window. SetUp loads the
 * full.cfg sample bytes and installs two seams. The first records every message box as (caption,
 * text) and answers it. The second runs each modal dialog through the script stored under its
 * object name. edit writes bytes to the temp file, registers the script for the FormConfig dialog
 * and runs EditConfigFile. Tests then read the file back with read_bytes and check it with
 * has_line or replaced.
 */
#pragma once
// The configuration editor on real files, offscreen: dialogs are driven by object name through
// the modal-run seam, message boxes answered through the message helper.

#include "gui_app.h"
#include "temp_dir.h"

#include "syswin/gbk.h"
#include "syswin/textfile.h"
#include "ui/config/formconfig.h"
#include "ui/config/formkit.h"
#include "ui/config/framehosts.h"
#include "ui/msgbox.h"
#include "uif/widgets.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

inline std::string read_bytes(const std::filesystem::path& p) {
    std::string b;
    file_read_all(p, b);
    return b;
}

// `bytes` with one GBK occurrence of `from` replaced by `to` (both given in UTF-8).
inline std::string replaced(std::string bytes, const char* from, const char* to) {
    // The file bytes are GBK, so the search text is converted before the find. Only the first
    // match is replaced. A missing match records a non-fatal failure and returns the bytes
    // unchanged.
    std::string f = utf8_to_gbk(from);
    std::size_t at = bytes.find(f);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) bytes.replace(at, f.size(), utf8_to_gbk(to));
    return bytes;
}

inline bool has_line(const std::string& bytes, const char* utf8_line) {
    // The CRLF on both sides means only a whole line matches. A line at the very start of the
    // bytes has no CRLF before it, so it never matches.
    return bytes.find("\r\n" + utf8_to_gbk(utf8_line) + "\r\n") != std::string::npos;
}

class ConfigEditor : public ::testing::Test {
  protected:
    void SetUp() override {
        gui_app();
        full = read_bytes(std::filesystem::path(VANTOR_TEST_DATA) / "full.cfg");
        ASSERT_FALSE(full.empty());
        file = dir / "device.cfg";
        msg_box_set_answerer([this](const QString& text, const QString& caption) {
            boxes.push_back({caption, text});
            // Boxes captioned 询问 get `question`, which is Yes unless a test changes it. Every
            // other box gets Ok.
            return caption == QStringLiteral("询问") ? question : QMessageBox::Ok;
        });
        run_dialog_set_runner([this](QDialog* d) {
            auto it = scripts.find(d->objectName());
            if (it == scripts.end()) {
                ADD_FAILURE() << "unexpected dialog " << d->objectName().toStdString();
                return int(QDialog::Rejected);
            }
            // The result is preset to Rejected, so a script that never accepts the dialog makes
            // the runner return Rejected.
            d->setResult(QDialog::Rejected);
            it->second(d);
            return d->result();
        });
    }
    void TearDown() override {
        // Both seams are reset so later code does not call lambdas that capture this fixture after
        // it is gone.
        run_dialog_set_runner({});
        msg_box_set_answerer({});
    }

    // Edits `bytes` written to `file`; `script` acts on the open editor.
    int edit(const std::string& bytes, std::function<void(TFormConfig&)> script) {
        EXPECT_TRUE(file_write_atomic(file, bytes));
        // The lambda holds `script` by reference, so it may run only while this EditConfigFile
        // call is in progress.
        scripts[QStringLiteral("FormConfig")] = [&](QDialog*) { script(form); };
        return EditConfigFile(&form, file.string(), QStringLiteral("参数文件"));
    }

    // Returns the texts of the recorded boxes with that caption, in the order they were shown.
    std::vector<QString> captioned(const char* caption) const {
        std::vector<QString> out;
        for (const auto& [c, t] : boxes) {
            if (c == QString::fromUtf8(caption)) out.push_back(t);
        }
        return out;
    }

    // The host dialog fills name and address and confirms.
    void host_dialog_confirms(const char* name) {
        scripts[QStringLiteral("FormHost")] = [name](QDialog* d) {
            auto* h = static_cast<TFormHost*>(d);
            h->LabeledEditName->setText(QString::fromUtf8(name));
            h->LabeledEditAddress->setText(QStringLiteral("10.0.0.1"));
            h->ButtonOk->click();
        };
    }

    // Members are initialised in declaration order, so the application exists before `form`, a
    // widget, is built.
    QApplication& app = gui_app(); // before any widget
    TempDir dir;
    std::filesystem::path file;
    std::string full;
    TFormConfig form;
    std::map<QString, std::function<void(QDialog*)>> scripts;
    std::vector<std::pair<QString, QString>> boxes;
    QMessageBox::StandardButton question = QMessageBox::Yes;
};
