#!/usr/bin/env python3
# Writes the configuration fixtures (GBK, exact bytes). Run once; the .cfg files are committed
# and the tests compare against those bytes, never against this script.
#   full.cfg   every section and entry kind, in the canonical layout a write produces
#   messy.cfg  the same configuration as a device or a person might leave it: LF and CR line
#              ends, comments, blanks, other key order, unknown and repeated keys and sections

SERIAL_DEFAULT = [("波特率", "9600"), ("数据位", "8"), ("停止位", "1"), ("校验位", "无"),
                  ("流  控", "XON/OFF-不透明"), ("任意字符解除XOFF", "是"), ("丢弃错误数据", "是"),
                  ("等待数据", "0"), ("硬件缓冲大小", "8"), ("DSR有效时才接收数据", "否")]


def idx(pairs, i):
    return [(k + str(i), v) for k, v in pairs]


full = [
    ("Hardware", [("EditBy", "VantorEdit"), ("型号", "VT-3016"), ("软件版本", "2.1.26"),
                  ("stypes", "4012"), ("softflag", "4294967295"), ("以太网口", "1"),
                  ("异步串口", "4"), ("同步串口", "1"), ("并口", "1"), ("usb口", "1")]),
    ("network",
     [("RIP", "否"), ("域名服务器", "202.96.134.133"), ("超时(秒)", "30"), ("连接数", "64")]
     + idx([("名称", "eth0"), ("端口号", "0"), ("禁用", "否"), ("类型", "以太网"),
            ("IP 地 址", "192.168.1.200"), ("子网掩码", "255.255.255.0")], 0)
     + idx([("名称", "sync0"), ("端口号", "0"), ("禁用", "否"), ("类型", "同步串口"),
            ("IP 地 址", "10.0.0.1"), ("子网掩码", "255.255.255.252"), ("使用以太网卡IP", "否"),
            ("封装", "ppp"), ("keepalive", "10"), ("速度", "64000"), ("mru", "1500")], 1)
     + idx([("名称", "ppp0"), ("端口号", "1"), ("禁用", "否"), ("类型", "异步串口"),
            ("拨号类型", "拨出"), ("压缩", "是"), ("作为缺省网关", "否"), ("IP分配方式", "自己定义"),
            ("IP", "10.1.1.2"), ("子网掩码", "255.255.255.0"), ("dns", ""), ("用户名", "拨号用户"),
            ("口令", "secret"), ("mru", "1500"), ("modem", "标准"), ("空闲挂断(分)", "5"),
            ("电话号码", "02712345678"), ("初始化命令", "AT&F"), ("波特率", "57600"),
            ("数据位", "8"), ("停止位", "1"), ("校验位", "无"), ("流  控", "RTS/CTS"),
            ("任意字符解除XOFF", "否"), ("丢弃错误数据", "是"), ("等待数据", "20"),
            ("硬件缓冲大小", "14"), ("DSR有效时才接收数据", "否")], 2)
     + idx([("名称", "ppp1"), ("端口号", "2"), ("禁用", "是"), ("类型", "异步串口"),
            ("拨号类型", "拨入"), ("压缩", "否"), ("验证", "PAP"), ("本地IP", "10.2.0.1"),
            ("本地子网掩码", "255.255.255.0"), ("对方IP", "10.2.0.2"), ("modem", "自动"),
            ("空闲挂断(分)", "0"), ("电话号码", ""), ("初始化命令", "")] + SERIAL_DEFAULT, 3)
     + idx([("目标网络", ""), ("网络掩码", ""), ("网关", "192.168.1.1"), ("网卡", "eth0"),
            ("跃点数", "1")], 0)
     + idx([("目标网络", "172.16.0.0"), ("网络掩码", "255.240.0.0"),
            ("网关", "192.168.1.254"), ("网卡", "eth0"), ("跃点数", "2")], 1)),
    ("Hosts", [("总数", "2")]
     + idx([("hkey", "1"), ("名称", "主机一"), ("地址", "192.168.1.10"), ("端口", "23"),
            ("仿真", "vt220"), ("自动重联", "是"), ("LF->LF+CR", "否"), ("用户名", ""),
            ("口令", ""), ("Binary方式", "否"), ("终端协议", "telnet"), ("保持活动", "60")], 0)
     + idx([("hkey", "3"), ("名称", "备份服务器"), ("地址", "backup.example"), ("端口", "2323"),
            ("仿真", "ansi"), ("自动重联", "否"), ("LF->LF+CR", "是"), ("用户名", "oper"),
            ("口令", "pw"), ("Binary方式", "是"), ("终端协议", "ssh1"), ("保持活动", "0")], 1)),
    ("Profiles", [("总数", "6")]
     + idx([("pkey", "1"), ("名称", "终端"), ("使用模式", "Terminal")] + SERIAL_DEFAULT
           + [("hosts", "1,3,0,0,0,0,0,0"), ("断线键", "\\x03"), ("自动返回菜单", "是"),
              ("主机切换键", "\\x1b"), ("屏幕切换", "实达/新大陆"), ("主机轮换键", "\\x1d"),
              ("行", "24"), ("列", "1"), ("终端关机时程序退出", "否"), ("固定本地端口", "0")], 0)
     + idx([("pkey", "2"), ("名称", "控制台"), ("使用模式", "Console")] + SERIAL_DEFAULT, 1)
     + idx([("pkey", "4"), ("名称", "远程"), ("使用模式", "Rtelnet")] + SERIAL_DEFAULT
           + [("基准端口", "4000"), ("允许抢占", "是"), ("通讯密码", "密码")], 2)
     + idx([("pkey", "5"), ("名称", "raw"), ("使用模式", "Raw")] + SERIAL_DEFAULT
           + [("基准端口", "5000"), ("允许抢占", "否"), ("通讯密码", "")], 3)
     + idx([("pkey", "6"), ("名称", "udp服务"), ("使用模式", "UDPSVR")] + SERIAL_DEFAULT
           + [("附加控制头", "是"), ("识别码", "7"), ("基准端口", "6000")], 4)
     + idx([("pkey", "7"), ("名称", "udp客户"), ("使用模式", "UDPCLT")] + SERIAL_DEFAULT
           + [("附加控制头", "否"), ("识别码", "0"), ("地址", "192.168.1.50"), ("端口", "6001")], 5)),
    ("Application", [("com1", "1"), ("com2", "4"), ("com3", "0"), ("com4", "7")]),
    ("Management", [("名称", "一号机房"), ("位置", "北京"), ("管理主机", "192.168.1.5"),
                    ("root口令", "root123"), ("user口令", ""), ("日志服务器", "192.168.1.6"),
                    ("端口号", "514")]),
    ("Printer", [("启用RAW", "是"), ("服务端口", "9100"), ("启用LPR", "否"), ("队列名称", "lp"),
                 ("查询模式", "否"), ("追加换页", "是")]),
    ("Advanced", [("固定本地端口号", "1024"), ("verbose", "否"), ("等待串口数据", "50")]),
    ("Dhcpd", [("网卡", "eth0"), ("启用", "是"), ("检测", "是"), ("网络掩码", "255.255.255.0"),
               ("网关", "192.168.1.1"), ("域名服务", "192.168.1.1"), ("租期", "86400"),
               ("起始IP", "192.168.1.100"), ("结束IP", "192.168.1.150")]
     + idx([("ID标识", "0100112233445566A"), ("IP地址", "192.168.1.101")], 0)
     + idx([("ID标识", "终端二"), ("IP地址", "192.168.1.102")], 1)),
    ("Tagent", [("启用", "是"), ("服务端口", "7000")]
     + idx([("IP地址", "192.168.1.20"), ("方案", "1")], 0)
     + idx([("IP地址", "192.168.1.21"), ("方案", "2")], 1)),
    ("Usbserv", [("启用", "是"), ("匿名访问", "信任主机")]),
]


def canonical(sections):
    out = ""
    for name, pairs in sections:
        out += "[" + name + "]\r\n"
        for k, v in pairs:
            out += k + "=" + v + "\r\n"
        out += "\r\n"
    return out.encode("gbk")


def messy(sections):
    lines = ["; saved by hand", "stray=before any section", ""]
    for name, pairs in sections:
        lines.append("  [ " + name + " ]  " if name != "Usbserv" else "[Usbserv]")
        pairs = list(pairs)
        if name == "network":
            pairs.reverse()  # order inside a section does not matter
            pairs.append(("名称4", ""))  # an empty name: interface 4 is not there
            pairs.append(("类型4", "同步串口"))
            pairs.append(("名称0", "wrong"))  # a repeated key: the first one counts
        if name == "Hosts":
            pairs.insert(1, ("备注", "unknown key"))
            pairs.append(("名称2", "beyond the count"))
        if name == "Profiles":
            pairs.append(("允许抢占0", "是"))  # a key of another mode
        if name == "Application":
            pairs += [("com5", "9"), ("com6", "9"), ("COM1", "9")]
        for k, v in pairs:
            if v == "" and k in ("dns2", "电话号码3", "初始化命令3", "用户名0", "口令0"):
                continue  # absent and empty read the same
            lines.append("\t" + k + " = " + v + " ")
        lines.append("; end of " + name)
    lines += ["[Hosts]", "总数=9", "[hardware]", "型号=other", "[Extra]", "x=1"]
    text = ""
    for i, line in enumerate(lines):
        text += line + ("\r" if i % 7 == 3 else "\n")
    return text.encode("gbk")


open("full.cfg", "wb").write(canonical(full))
open("messy.cfg", "wb").write(messy(full))
