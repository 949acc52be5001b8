// The main window: first start, close, about box and help documents.

#include "app/settings.h"
#include "gui_app.h"
#include "log_capture.h"
#include "syswin/gbk.h"
#include "syswin/home.h"
#include "syswin/inifile.h"
#include "syswin/textfile.h"
#include "ui/config/formconfig.h"
#include "ui/config/frameprint.h"
#include "temp_dir.h"
#include "ui/formmain.h"
#include "ui/helpdocs.h"
#include "ui/msgbox.h"
#include "uif/tree.h"
#include "uif/widgets.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

TEST(MainWindow, FirstStartWithoutIniAndCloseWritesBothFiles) {
    gui_app();
    const auto ini = home_file("vantorm.ini");
    const auto dat = home_file("vantorm.dat");
    std::filesystem::remove(ini);
    std::filesystem::remove(dat);
    settings_load(ini);
    {
        TFormMain w;
        w.show();
        LogCapture log; // the window logs its start line before this attaches
        EXPECT_EQ(w.pos(), QPoint(0, 0));
        EXPECT_EQ(w.size(), QSize(800, 600));
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Vantor Manager"));
        EXPECT_EQ(w.PageControlUp->currentWidget(), w.TabSheetInfo);
        EXPECT_EQ(w.PageControlUp->tabText(1), QStringLiteral("维护"));
        EXPECT_EQ(w.PageControlDown->tabText(0), QStringLiteral("操作记录"));
        EXPECT_EQ(w.PageControlDown->tabText(1), QStringLiteral("日志服务"));
        w.close();
    }
    EXPECT_EQ(g_settings, nullptr);
    EXPECT_TRUE(std::filesystem::exists(ini));
    EXPECT_TRUE(std::filesystem::exists(dat)); // also when nothing changed
    IniFile saved;
    saved.load(ini);
    EXPECT_EQ(saved.read_int("Appearance", "posw", 0), 800);
    EXPECT_EQ(saved.read_int("Appearance", "treewidth", 0), 150);
}

TEST(MainWindow, DeviceListIsLoadedOnShow) {
    gui_app();
    write_file(home_file("vantorm.dat"),
               "[Lab]\r\ntotal=1\r\nip0=127.0.0.10\r\nmac0=00:11:22:33:44:55\r\n");
    settings_load(home_file("vantorm.ini"));
    TFormMain w;
    w.show();
    ASSERT_EQ(w.FrameTree->TreeView1->topLevelItemCount(), 1);
    EXPECT_EQ(w.FrameTree->TreeView1->topLevelItem(0)->child(0)->text(0),
              QStringLiteral("127.0.0.10"));
    w.close();
}

TEST(MainWindow, AboutTextAndHelpDocumentFailures) {
    gui_app();
    const QString about = TFormMain::aboutText();
    EXPECT_TRUE(
        about.startsWith(QStringLiteral("\n\rVantor Manager version 1.0.26.6\nReleased at ")));
    EXPECT_TRUE(about.contains(QStringLiteral("\n\r\n\rtechnical support:\n\r")));

    log_init(LOG_ERROR, false);
    LogCapture log;
    QStringList boxes;
    msg_box_set_answerer([&](const QString& text, const QString& caption) {
        boxes << caption + QLatin1Char(':') + text;
        return QMessageBox::Ok;
    });
    TFormMain::openDocument(QStringLiteral("no such document.pdf"));
    msg_box_set_answerer(nullptr);
    EXPECT_TRUE(log.contains("   ERROR  open file 《no such document.pdf》 failed: 2"));
    // The user sees it too, not only the log.
    EXPECT_EQ(boxes, QStringList{QStringLiteral("提示:找不到帮助文档《no such document.pdf》。")});
    log_shutdown();
}

TEST(MainWindow, SavedConfigurationFileOpensInTheEditor) {
    gui_app();
    settings_load(home_file("vantorm.ini"));
    const auto cfg = home_file("saved.cfg");
    std::string bytes;
    ASSERT_TRUE(file_read_all(std::filesystem::path(VANTOR_TEST_DATA) / "full.cfg", bytes));
    ASSERT_TRUE(file_write_atomic(cfg, bytes));
    TFormMain w;
    ASSERT_NE(w.FormConfig, nullptr);
    EXPECT_EQ(w.ActionEditCfg->text(), QStringLiteral("编辑参数文件..."));
    QString caption;
    run_dialog_set_runner([&](QDialog* d) {
        caption = d->windowTitle();
        w.FormConfig->FrameManage1->LabeledEditName->setText(QStringLiteral("备用"));
        w.FormConfig->ButtonOK->click();
        return d->result();
    });
    const QString file = QString::fromStdString(cfg.string());
    EXPECT_EQ(w.editConfigFile(file), 0);
    run_dialog_set_runner({});
    EXPECT_EQ(caption, QStringLiteral("参数文件: ") + file);
    std::string out;
    ASSERT_TRUE(file_read_all(cfg, out));
    EXPECT_NE(out.find(utf8_to_gbk("\r\n名称=备用\r\n")), std::string::npos);
    w.close();
}

TEST(MainWindow, HelpDocumentsAreFoundInTheWorkingDirectory) {
    gui_app();
    TempDir dir;
    write_file(dir.path() / "Vantor Manager快速入门.pdf", "%PDF-1.4\n");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path().string())));
    const QString found = help_document_path(QStringLiteral("Vantor Manager快速入门.pdf"));
    const QString missing = help_document_path(QStringLiteral("Vantor Manager参考手册.pdf"));
    QDir::setCurrent(before);
    EXPECT_EQ(found, QString::fromStdString((dir.path() / "Vantor Manager快速入门.pdf").string()));
    EXPECT_TRUE(missing.isEmpty()) << missing.toStdString();
}
