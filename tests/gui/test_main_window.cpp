// The main window: first start, close, about box and help documents.

#include "app/settings.h"
#include "gui_app.h"
#include "log_capture.h"
#include "proc/dev.h"
#include "syswin/gbk.h"
#include "syswin/home.h"
#include "syswin/inifile.h"
#include "syswin/textfile.h"
#include "temp_dir.h"
#include "ui/config/formconfig.h"
#include "ui/config/frameprint.h"
#include "ui/formmain.h"
#include "ui/helpdocs.h"
#include "ui/msgbox.h"
#include "uif/dinfo.h"
#include "uif/status.h"
#include "uif/tree.h"
#include "uif/ulog.h"
#include "uif/widgets.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

// With neither file present, the window opens at 0,0 with 800×600 and the info page in front.
// Closing it writes the ini with that size and a tree width of 150, and writes the device file
// even though nothing changed.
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
    // Closing the window released the global settings and cleared the pointer.
    EXPECT_EQ(g_settings, nullptr);
    EXPECT_TRUE(std::filesystem::exists(ini));
    EXPECT_TRUE(std::filesystem::exists(dat)); // also when nothing changed
    IniFile saved;
    saved.load(ini);
    EXPECT_EQ(saved.read_int("Appearance", "posw", 0), 800);
    EXPECT_EQ(saved.read_int("Appearance", "treewidth", 0), 150);
}

// A device file with one group holding one device fills the tree on show: one top-level group with
// the device's address as its child.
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

// The about text starts with the name, version and release line and holds the support heading. A
// help document that cannot be opened is logged as an error and also shown in a box captioned
// "提示".
TEST(MainWindow, AboutTextAndHelpDocumentFailures) {
    gui_app();
    const QString about = TFormMain::aboutText();
    EXPECT_TRUE(
        about.startsWith(QStringLiteral("\n\rVantor Manager version 1.0.26.6\nReleased at ")));
    EXPECT_TRUE(about.contains(QStringLiteral("\n\r\n\rtechnical support:\n\r")));

    // Error logging is on, so the failed open reaches the capture.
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

// The runner stands in for the editor's modal loop: it changes the management name and presses OK.
// The file is rewritten with the new name line in GBK, and the status bar reports the save.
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
    // Told where the user looks, for a while, apart from the help line.
    EXPECT_EQ(w.FrameStatus->StatusMessage->currentMessage(), QStringLiteral("已保存 ") + file);
    EXPECT_NE(w.FrameStatus->LabelHelp->text(), QStringLiteral("已保存 ") + file);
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
    // Restored before the checks, so a failed check cannot leave later tests in the temporary
    // directory.
    QDir::setCurrent(before);
    EXPECT_EQ(found, QString::fromStdString((dir.path() / "Vantor Manager快速入门.pdf").string()));
    EXPECT_TRUE(missing.isEmpty()) << missing.toStdString();
}

// Three starts and closes in a row must each restore and store the same rectangle, splitter height
// and tree width, so no value drifts between runs.
TEST(MainWindow, StoredPlaceIsRestoredExactly) {
    gui_app();
    const auto ini = home_file("vantorm.ini");
    std::filesystem::remove(ini);
    write_file(ini, "[Appearance]\r\nposx=100\r\nposy=120\r\nposw=640\r\nposh=560\r\n"
                    "mainheight=300\r\ntreewidth=180\r\n");
    // Every close stores what the next start restores: nothing creeps.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        settings_load(ini);
        TFormMain w;
        w.show();
        EXPECT_EQ(w.geometry(), QRect(100, 120, 640, 560));
        w.close();
        IniFile saved;
        saved.load(ini);
        EXPECT_EQ(saved.read_int("Appearance", "posx", 0), 100);
        EXPECT_EQ(saved.read_int("Appearance", "posy", 0), 120);
        EXPECT_EQ(saved.read_int("Appearance", "posw", 0), 640);
        EXPECT_EQ(saved.read_int("Appearance", "posh", 0), 560);
        EXPECT_EQ(saved.read_int("Appearance", "mainheight", 0), 300);
        EXPECT_EQ(saved.read_int("Appearance", "treewidth", 0), 180);
    }
    // Closed while maximized: the rectangle it comes back to, never the maximized one.
    {
        settings_load(ini);
        TFormMain w;
        w.show();
        // Shown at the stored rectangle first, then maximized. The close must still store 640×560,
        // not the maximized size.
        w.showMaximized();
        QApplication::processEvents();
        ASSERT_TRUE(w.isMaximized());
        ASSERT_NE(w.size(), QSize(640, 560));
        w.close();
        IniFile saved;
        saved.load(ini);
        EXPECT_EQ(saved.read_int("Appearance", "posw", 0), 640);
        EXPECT_EQ(saved.read_int("Appearance", "posh", 0), 560);
    }
    // A place on a screen that is gone comes back onto one.
    write_file(ini, "[Appearance]\r\nposx=5000\r\nposy=-3000\r\nposw=640\r\nposh=560\r\n");
    // 5000,-3000 lies off the screen. The window is moved so that its top-left is on the primary
    // screen, and its size is kept.
    settings_load(ini);
    TFormMain w;
    w.show();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(w.geometry().topLeft()))
        << w.geometry().x() << "," << w.geometry().y();
    EXPECT_EQ(w.size(), QSize(640, 560));
    w.close();
}

TEST(MainWindow, WindowIsPulledBackWhenItsTitleBarIsOffEveryScreen) {
    const QList<QRect> two = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const struct {
        const char* what;
        QRect window;
        int title;
        QRect expected;
    } cases[] = {
        {"on screen", QRect(100, 100, 800, 600), 24, QRect(100, 100, 800, 600)},
        {"on the second screen", QRect(2000, 50, 800, 600), 24, QRect(2000, 50, 800, 600)},
        {"title bar above the top", QRect(100, 10, 800, 600), 24, QRect(100, 24, 800, 600)},
        {"content at 0,0 without frame", QRect(0, 0, 800, 600), 0, QRect(0, 0, 800, 600)},
        {"content at 0,0 with a frame", QRect(0, 0, 800, 600), 24, QRect(0, 24, 800, 600)},
        {"far right", QRect(5000, 100, 800, 600), 24, QRect(2400, 100, 800, 600)},
        {"far left", QRect(-3000, 200, 800, 600), 24, QRect(0, 200, 800, 600)},
        {"below every screen", QRect(300, 2000, 800, 600), 24, QRect(300, 480, 800, 600)},
        {"mostly off but grabbable", QRect(-700, 300, 800, 600), 24, QRect(-700, 300, 800, 600)},
        {"larger than the screen", QRect(-50, -50, 4000, 3000), 24, QRect(0, 24, 4000, 3000)},
    };
    // Traced: "far right" lands at x 2400, that is 1920+1280-800, flush with the second screen's
    // right edge. "Below every screen" lands at y 480, 1080-600. "Title bar above the top" moves y
    // from 10 to 24, so the 24-pixel bar starts at 0. "Mostly off but grabbable" keeps 100 pixels
    // on screen and does not move.
    for (const auto& c : cases) {
        EXPECT_EQ(TFormMain::placeOnScreen(c.window, c.title, two), c.expected) << c.what;
    }
    // No screen known: as stored.
    EXPECT_EQ(TFormMain::placeOnScreen(QRect(-9000, 0, 10, 10), 24, {}), QRect(-9000, 0, 10, 10));
}

// Whether the shortcut of `a` works in `window` whatever page is in front: the action sits on
// a widget of the window, or in a menu of its menu bar.
bool reachable(QAction* a, QWidget* window) {
    // An action counts if one of the widgets it sits on belongs to the window. If it sits in a
    // menu, that menu's own action is checked in turn, so nested menus are followed up to the menu
    // bar.
    for (QObject* o : a->associatedObjects()) {
        if (auto* menu = qobject_cast<QMenu*>(o)) {
            if (reachable(menu->menuAction(), window)) return true;
        } else if (auto* widget = qobject_cast<QWidget*>(o)) {
            if (widget->window() == window) return true;
        }
    }
    return false;
}

// Each shortcut is set and reachable from the window, Quit is the last entry of the File menu, and
// triggering Quit closes the window and saves the settings.
TEST(MainWindow, KeyboardShortcutsAndQuit) {
    gui_app();
    const auto ini = home_file("vantorm.ini");
    settings_load(ini);
    TFormMain w;
    w.show();
    TFrameTree* t = w.FrameTree;
    const struct {
        QAction* action;
        QKeySequence keys;
    } cases[] = {
        {t->ActionDelete1, QKeySequence(Qt::Key_Delete)},
        {t->ActionNewGrp, QKeySequence(QStringLiteral("Ctrl+N"))},
        {t->ActionSN, QKeySequence(QStringLiteral("Ctrl+F"))},
        {w.FrameInfo->ActionUpdateAll, QKeySequence(Qt::Key_F5)},
        {w.ActionQuit, QKeySequence(QStringLiteral("Ctrl+Q"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.action->shortcut(), c.keys) << c.action->text().toStdString();
        EXPECT_TRUE(reachable(c.action, &w)) << c.action->text().toStdString();
    }
    // "退出" is the last entry of "文件".
    QMenu* file = nullptr;
    for (QAction* a : w.menuBar()->actions()) {
        if (a->text() == QStringLiteral("文件(&F)")) file = a->menu();
    }
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->actions().last(), w.ActionQuit);
    EXPECT_EQ(w.ActionQuit->text(), QStringLiteral("退出"));

    // The ini is removed first, so finding it afterwards shows that Quit saved it.
    std::filesystem::remove(ini);
    w.ActionQuit->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(g_settings, nullptr);
    EXPECT_TRUE(std::filesystem::exists(ini)); // closed the normal way: saved
}

TEST(MainWindow, KeysActWhereTheFocusIs) {
    gui_app();
    settings_load(home_file("vantorm.ini"));
    TFormMain w;
    w.show();
    w.activateWindow();
    // The test waits until the window is active, so the focus changes below take effect before
    // keys are sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    TFrameTree* t = w.FrameTree;
    QTreeWidgetItem* g = t->findOrAddGroup(QStringLiteral("Lab"));
    t->TreeView1->setCurrentItem(g);
    QStringList boxes;
    msg_box_set_answerer([&](const QString& text, const QString&) {
        boxes << text;
        return QMessageBox::Cancel;
    });
    // Del in the grid leaves the tree alone; in the tree it asks to delete the selection.
    w.FrameInfo->StringGridDevice->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    // Delete in the grid asks nothing, so the tree's delete action did not run.
    EXPECT_TRUE(boxes.isEmpty());
    t->TreeView1->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    ASSERT_EQ(boxes.size(), 1);
    // The question names the group and its device count, zero here. Cancel leaves the group in
    // place.
    EXPECT_EQ(boxes[0], QStringLiteral("确定要删除 \"Lab\" (0个设备)?"));
    msg_box_set_answerer(nullptr);
    // Ctrl+N from anywhere asks for a group name.
    int dialogs = 0;
    // The group-name dialog is counted and rejected instead of run.
    run_dialog_set_runner([&](QDialog*) {
        ++dialogs;
        return int(QDialog::Rejected);
    });
    w.FrameLog->setFocus();
    // Sent to the window while the log frame has focus, Ctrl+N still reaches the tree's new-group
    // action.
    QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(dialogs, 1);
    run_dialog_set_runner(nullptr);
    // Ctrl+Q closes the window the normal way.
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(g_settings, nullptr);
}

TEST(MainWindow, HelpLineIsTheNearestHintUnderThePointer) {
    gui_app();
    settings_load(home_file("vantorm.ini"));
    TFormMain w;
    w.show();
    QLabel* help = w.FrameStatus->LabelHelp;
    auto enter = [](QWidget* widget) {
        // Enter and leave are sent by hand, in the order a pointer moving inward and back out
        // would produce them. The help line follows these events alone.
        QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(widget, &e);
    };
    auto leave = [](QWidget* widget) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(widget, &e);
    };
    enter(w.FrameLog);
    enter(w.FrameLog->CheckBoxError);
    EXPECT_EQ(help->text(), QStringLiteral("记录操作中发生的错误"));
    // From the box onto the text: the frame's hint, not the box's.
    leave(w.FrameLog->CheckBoxError);
    enter(w.FrameLog->RichEditLog);
    enter(w.FrameLog->RichEditLog->viewport());
    EXPECT_EQ(help->text(), QStringLiteral("记录管理员的操作过程"));
    // Back out of the text into the frame, then onto a control with no hint around it.
    leave(w.FrameLog->RichEditLog->viewport());
    EXPECT_EQ(help->text(), QStringLiteral("记录管理员的操作过程"));
    leave(w.FrameLog->RichEditLog);
    leave(w.FrameLog);
    // Neither the grid nor anything around it has a hint, so the line is empty.
    enter(w.FrameInfo->StringGridDevice->viewport());
    EXPECT_EQ(help->text(), QString());
    // A menu entry under the mouse shows its long hint.
    QStatusTipEvent tip(w.FrameTree->ActionSL->statusTip());
    QApplication::sendEvent(w.menuBar(), &tip);
    EXPECT_EQ(help->text(), QStringLiteral("在本物理网段内搜索设备"));
    w.close();
}

TEST(MainWindow, ATallerWindowGivesTheRoomToTheGrid) {
    gui_app();
    settings_load(home_file("vantorm.ini"));
    TFormMain w;
    w.show();
    w.resize(800, 600);
    QApplication::processEvents();
    const QList<int> before = w.SplitterMain->sizes();
    w.resize(800, 900);
    QApplication::processEvents();
    const QList<int> after = w.SplitterMain->sizes();
    // All 300 extra pixels go to the first pane, and the second keeps its height.
    EXPECT_EQ(after[0] - before[0], 300);
    EXPECT_EQ(after[1], before[1]);
    w.close();
}

TEST(MainWindow, DestructiveQuestionsWarnAndDefaultToTheSafeButton) {
    gui_app();
    // Without an answerer a real box is shown. The single-shot timer then runs inside its modal
    // loop.
    msg_box_set_answerer(nullptr);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString defaultText;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        icon = box->icon();
        defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
        // Enter takes the default.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Return presses the default button, so the answer returned is the default the function
        // chose.
        QApplication::sendEvent(box, &enter);
    });
    const auto pressed =
        msg_box_destructive(nullptr, QStringLiteral("delete all groups and devices?"), QString(),
                            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(defaultText, QStringLiteral("取消"));
    EXPECT_EQ(pressed, QMessageBox::Cancel);
}

namespace {

// The modal dialog a user action opens, as the window system has it: where it stands and what
// its title bar offers. Closed again once seen.
struct SeenDialog {
    QString name;
    QRect frame;   // with the window manager's frame
    QRect content; // without it
    QRect parent;  // the parent window's content
    QRect screen;
    Qt::WindowFlags flags;
};

// While action() runs its modal loop, a 20 ms timer looks for a visible modal dialog. The first
// one found is recorded once: its name, its frame and content rectangles, its parent window, its
// screen and its flags. It is then rejected so that action() returns. If no dialog opens, the name
// stays empty.
SeenDialog open_and_look(const std::function<void()>& action) {
    SeenDialog seen;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible() || !seen.name.isEmpty()) return;
        // Pending events are handled before the geometry is read, so the values are those of the
        // placed dialog.
        QApplication::processEvents();
        seen.name = d->objectName();
        seen.frame = d->frameGeometry();
        seen.content = d->geometry();
        seen.parent = d->parentWidget() ? d->parentWidget()->window()->geometry() : QRect();
        seen.screen = d->screen()->availableGeometry();
        seen.flags = d->windowFlags();
        d->done(QDialog::Rejected);
    });
    look.start();
    action();
    return seen;
}

} // namespace

TEST(MainWindow, DialogsOpenCentredOnTheirWindowAndFitTheScreen) {
    gui_app();
    write_file(home_file("vantorm.dat"),
               "[Lab]\r\ntotal=1\r\nip0=127.0.0.10\r\nmac0=02:56:54:00:00:0A\r\n");
    settings_load(home_file("vantorm.ini"));
    // A smaller window in the middle of the screen: every dialog has room around it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    g_settings->posw = 640;
    g_settings->posh = 480;
    // Centred: on a 1920-wide screen starting at x 0, posx is (1920-640)/2 = 640.
    g_settings->posx = screen.x() + (screen.width() - 640) / 2;
    g_settings->posy = screen.y() + (screen.height() - 480) / 2;
    TFormMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTreeWidget* tree = w.FrameTree->TreeView1;
    // Selects the group "Lab" before the toolbar clicks.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(tree->topLevelItem(0)).center());
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("ToolBar1"));
    ASSERT_NE(bar, nullptr);
    auto click = [&](QAction* a) {
        return [bar, a] { QTest::mouseClick(bar->widgetForAction(a), Qt::LeftButton); };
    };
    const std::string cfg = std::string(VANTOR_TEST_DATA) + "/full.cfg";
    // Any question box on the way is answered Yes.
    msg_box_set_answerer([](const QString&, const QString&) { return QMessageBox::Yes; });
    std::vector<SeenDialog> seen;
    seen.push_back(open_and_look(click(w.ActionOption)));
    seen.push_back(open_and_look(click(w.FrameTree->ActionNewGrp)));
    seen.push_back(open_and_look([&] { w.FrameTree->ActionSN->trigger(); })); // "网络搜索"
    seen.push_back(open_and_look([&] { w.editConfigFile(QString::fromStdString(cfg)); }));
    ASSERT_EQ(seen.size(), 4u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const SeenDialog& d = seen[i];
        SCOPED_TRACE(i);
        SCOPED_TRACE(d.name.toStdString());
        ASSERT_FALSE(d.name.isEmpty());
        EXPECT_LE(d.frame.width(), d.screen.width());
        EXPECT_LE(d.frame.height(), d.screen.height());
        EXPECT_TRUE(d.screen.contains(d.frame));
        // Centring is checked only when the dialog is smaller than the screen on both axes. One as
        // large as the screen has no room to be centred on its parent.
        if (d.frame.width() < d.screen.width() && d.frame.height() < d.screen.height()) {
            EXPECT_LE(std::abs(d.content.center().x() - d.parent.center().x()), 2);
            EXPECT_LE(std::abs(d.content.center().y() - d.parent.center().y()), 2);
        }
        EXPECT_FALSE(d.flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(d.flags & Qt::WindowMaximizeButtonHint);
        // Wide enough to show its title.
        EXPECT_GE(d.frame.width(), QFontMetrics(QApplication::font()).horizontalAdvance(d.name));
    }
    EXPECT_EQ(seen[0].name, QStringLiteral("FormOption"));
    EXPECT_EQ(seen[3].name, QStringLiteral("FormConfig"));
    msg_box_set_answerer({});
    w.close();
}

// The chosen tree item, the expanded state of each group, the lower page and the editor's page,
// all set by clicks, must be back after a close and a new window.
TEST(MainWindow, LowerPageTreeViewAndEditorPageComeBackAfterARestart) {
    gui_app();
    write_file(home_file("vantorm.dat"),
               "[Lab]\r\ntotal=2\r\nip0=127.0.0.10\r\nmac0=02:56:54:00:00:0A\r\n"
               "ip1=127.0.0.11\r\nmac1=02:56:54:00:00:0B\r\n"
               "[Spare]\r\ntotal=1\r\nip0=127.0.0.12\r\nmac0=02:56:54:00:00:0C\r\n");
    // The device table is emptied, so the device file is the only source, as in a fresh process.
    for (int i = 0; i < MAX_DEVS; ++i) {
        if (device* d = dev_at(i)) dev_destroy(d, true);
    }
    std::filesystem::remove(home_file("vantorm.ini"));
    const std::string cfg = std::string(VANTOR_TEST_DATA) + "/full.cfg";
    msg_box_set_answerer([](const QString&, const QString&) { return QMessageBox::Yes; });
    settings_load(home_file("vantorm.ini"));
    {
        TFormMain w;
        w.show();
        QTreeWidget* tree = w.FrameTree->TreeView1;
        QTreeWidgetItem* lab = tree->topLevelItem(0);
        QTreeWidgetItem* spare = tree->topLevelItem(1);
        lab->setExpanded(true);
        spare->setExpanded(true);
        QApplication::processEvents();
        // The second device of "Lab" chosen, "Spare" closed by a click on its arrow.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(lab->child(1)).center());
        const QRect row = tree->visualItemRect(spare);
        // Half an indentation left of the row is its expand arrow. The click collapses "Spare" and
        // leaves the selection on "Lab"'s second device.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          QPoint(row.left() - tree->indentation() / 2, row.center().y()));
        ASSERT_FALSE(spare->isExpanded());
        QTabBar* lower = w.PageControlDown->tabBar();
        QTest::mouseClick(lower, Qt::LeftButton, {}, lower->tabRect(1).center());
        ASSERT_EQ(w.PageControlDown->currentIndex(), 1);
        // The editor left on its fourth page.
        run_dialog_set_runner([&](QDialog* d) {
            auto* form = qobject_cast<TFormConfig*>(d);
            if (!form) return int(QDialog::Rejected);
            QTabBar* tabs = form->PageControl1->tabBar();
            // The fourth page is chosen and the editor is rejected. The page is still expected
            // back on the next opening.
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(3).center());
            return int(QDialog::Rejected);
        });
        w.editConfigFile(QString::fromStdString(cfg));
        run_dialog_set_runner({});
        w.close();
    }
    // A new process starts with an empty device table.
    for (int i = 0; i < MAX_DEVS; ++i) {
        // Emptied again, as a new process would start, so the tree is rebuilt only from the files.
        if (device* d = dev_at(i)) dev_destroy(d, true);
    }
    settings_load(home_file("vantorm.ini"));
    {
        TFormMain w;
        w.show();
        QTreeWidget* tree = w.FrameTree->TreeView1;
        EXPECT_EQ(w.PageControlDown->currentIndex(), 1);
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());
        EXPECT_FALSE(tree->topLevelItem(1)->isExpanded());
        ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
        EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0)->child(1));
        EXPECT_EQ(tree->selectedItems().size(), 1);
        int page = -1;
        run_dialog_set_runner([&](QDialog* d) {
            if (auto* form = qobject_cast<TFormConfig*>(d))
                page = form->PageControl1->currentIndex();
            return int(QDialog::Rejected);
        });
        w.editConfigFile(QString::fromStdString(cfg));
        run_dialog_set_runner({});
        EXPECT_EQ(page, 3);
        w.close();
    }
    msg_box_set_answerer({});
}
