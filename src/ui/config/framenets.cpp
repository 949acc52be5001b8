/*
 * Builds the network page as one column of labeled edits and moves five values between them and a
 * ConfigRecord: the first interface's address and mask, the first route's gateway, the DNS server
 * and the time-out. load writes the addresses through show_ip and the time-out as a decimal
 * number. store parses the addresses with read_ip and converts the time-out with form_u16.
 */
#include "ui/config/framenets.h"

#include "pconf/cfgedit.h"
#include "syswin/sys.h"
#include "ui/config/formkit.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

void show_ip(QLineEdit* e, std::uint32_t ip) {
    e->setText(QString::fromStdString(ip_to_text_or_empty(ip)));
}

// The converter's address rules: empty or unparsable text is 0, without a message.
std::uint32_t read_ip(const QLineEdit* e) {
    // Blanks around the text are trimmed first; Qt's Latin-1 conversion turns characters it cannot
    // represent into '?', so such text falls under the unparsable rule above.
    return ip_from_text(e->text().trimmed().toLatin1().constData());
}

} // namespace

TFrameNetS::TFrameNetS(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameNetS1"));
    FormRows rows(this);
    LabeledEditIP = rows.edit("LabeledEditIP", QStringLiteral("IP 地 址(&I)"), 0,
                              QStringLiteral("设备的ip地址"));
    LabeledEditMask = rows.edit("LabeledEditMask", QStringLiteral("子网掩码(&M)"), 0,
                                QStringLiteral("|如果使用标准的子网掩码，可不填。"));
    LabeledEditGate =
        rows.edit("LabeledEditGate", QStringLiteral("默认网关(&G)"), 0,
                  QStringLiteral("|如果要访问其它IP网段，则必需填入本网段上的网关IP地址。"));
    LabeledEditDns = rows.edit("LabeledEditDns", QStringLiteral("DNS服务器(&D)"), 0,
                               QStringLiteral("|如果要使用域名解析服务，请填入服务器地址。"));
    LabeledEditTimeout = rows.edit("LabeledEditTimeout", QStringLiteral("超时(秒)(&T)"), 0,
                                   QStringLiteral("|TCP传输过程中的最大尝试时间，0表示无限制。"));
    // Keeps the edit column at least 180 pixels wide, so the address edits do not shrink to their
    // short contents.
    rows.grid()->setColumnMinimumWidth(1, 180);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rows.grid());
    layout->addStretch(1);
}

void TFrameNetS::load(const ConfigRecord& rec) {
    show_ip(LabeledEditIP, rec.network.ifaces[0].ip);
    show_ip(LabeledEditMask, rec.network.ifaces[0].mask);
    show_ip(LabeledEditGate, rec.network.routes[0].gateway);
    show_ip(LabeledEditDns, rec.network.dns);
    LabeledEditTimeout->setText(QString::number(rec.network.timeout));
}

bool TFrameNetS::store(ConfigRecord& rec) {
    rec.network.ifaces[0].ip = read_ip(LabeledEditIP);
    rec.network.ifaces[0].mask = read_ip(LabeledEditMask);
    // load reads routes[0].gateway directly, but the gateway goes back through
    // cfg_set_default_gateway rather than being written into the route here.
    cfg_set_default_gateway(rec.network, read_ip(LabeledEditGate));
    rec.network.dns = read_ip(LabeledEditDns);
    // Converted last, so a time-out that fails conversion still leaves every address already
    // written to rec.
    return form_u16(LabeledEditTimeout, rec.network.timeout);
}
