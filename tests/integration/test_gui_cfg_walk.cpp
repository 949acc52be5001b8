// The walk an administrator takes without hardware: a simulated device's configuration read
// with vantorctl, edited in the console's editor (a profile added and put on com2, the device
// renamed), written back, read again, and the device reporting its new name.

#include "config_editor.h"
#include "netns.h"
#include "program_run.h"
#include "sim_process.h"

#include "ui/config/formmodes.h"
#include "ui/config/frameprint.h"
#include "ui/config/frameprofiles.h"
#include "ui/config/frameserial.h"
#include "ui/config/listedit.h"

#include <QComboBox>
#include <QTabWidget>

namespace {

const bool g_private_net = enter_private_netns(); // before any thread starts

using CtlRun = ProgramRun;

class CfgWalk : public ConfigEditor {
  protected:
    CtlRun ctl(const QStringList& args) { return run_program(VANTORCTL, args, home.path()); }
    QString path(const char* name) const { return QString::fromStdString((dir / name).string()); }
    TempDir home;
};

} // namespace

TEST_F(CfgWalk, ReadEditWriteReadAgain) {
    SimProcess sim({"--count", "1", "--first", "127.0.0.10", "--quiet"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    CtlRun r =
        ctl({QStringLiteral("get-config"), QStringLiteral("127.0.0.10"), path("device.cfg")});
    ASSERT_EQ(r.status, 0) << r.err;

    // The editor: a Raw profile on port 7000 added and put on com2, the device renamed.
    scripts[QStringLiteral("FormProfile")] = [](QDialog* d) {
        auto* p = static_cast<TFormProfile*>(d);
        p->LabeledEditName->setText(QStringLiteral("新方案"));
        p->ComboBoxMode->setCurrentIndex(PM_RAW);
        p->ComboBoxModeSelect();
        p->ButtonMode->click();
        p->ButtonOk->click();
    };
    scripts[QStringLiteral("FormRR")] = [](QDialog* d) {
        auto* rr = static_cast<TFormRR*>(d);
        rr->LabeledEditBport->setText(QStringLiteral("7000"));
        rr->ButtonOk->click();
    };
    const auto edited = dir / "edited.cfg";
    std::filesystem::copy_file(dir / "device.cfg", edited);
    scripts[QStringLiteral("FormConfig")] = [](QDialog* d) {
        auto& f = *static_cast<TFormConfig*>(d);
        f.PageControl1->setCurrentWidget(f.TabSheetProfiles);
        f.FrameProfiles1->FrameListEdit1->ButtonNew->click();
        f.PageControl1->setCurrentWidget(f.TabSheetSerial);
        QComboBox* com2 = f.FrameSerList1->combos[1];
        com2->setCurrentIndex(com2->findText(QStringLiteral("新方案")));
        f.PageControl1->setCurrentWidget(f.TabSheetManage);
        f.FrameManage1->LabeledEditName->setText(QStringLiteral("机房A"));
        f.ButtonOK->click();
    };
    ASSERT_EQ(EditConfigFile(&form, edited.string(), QStringLiteral("参数文件")), 0);

    r = ctl({QStringLiteral("put-config"), QStringLiteral("127.0.0.10"), path("edited.cfg")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = ctl({QStringLiteral("get-config"), QStringLiteral("127.0.0.10"), path("again.cfg")});
    ASSERT_EQ(r.status, 0) << r.err;
    // What the device holds now is what was written, and differs from the first read in the
    // edited settings only.
    r = ctl({QStringLiteral("cfg"), QStringLiteral("diff"), path("edited.cfg"), path("again.cfg")});
    EXPECT_EQ(r.status, 0) << r.out;
    r = ctl({QStringLiteral("cfg"), QStringLiteral("diff"), path("device.cfg"), path("again.cfg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[Management]\n  名称: \"终端服务器1\" -> \"机房A\"\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("名称1: (absent) -> \"新方案\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("基准端口1: (absent) -> \"7000\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[Application]\n  com2: \"1\" -> \"2\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("19 settings differ"), std::string::npos) << r.out;

    r = ctl({QStringLiteral("query"), QStringLiteral("127.0.0.10"), QStringLiteral("--json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"name\":\"机房A\""), std::string::npos) << r.out;
}
