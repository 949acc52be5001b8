#pragma once
// The configuration editor: one modal dialog for the whole run, holding the record being
// edited and its pages. EditConfigFile is the entry point.

#include "pconf/cfgedit.h"
#include "pconf/config.h"

#include <QDialog>

#include <string>

class QFileDialog;
class QPushButton;
class QTabWidget;
class TFrameHosts;
class TFrameManage;
class TFrameNetS;
class TFramePrint;
class TFrameProfiles;
class TFrameSerList;
class TFrameUsb;

class TFormConfig : public QDialog {
    Q_OBJECT
  public:
    explicit TFormConfig(QWidget* parent = nullptr);

    // Stores the pages in the editor's order; false when a page refused (its message shown).
    bool storePages();
    // Password confirmation, then the reference repair with its warnings; false when the
    // passwords do not match (the management page is then in front).
    bool check();
    void ButtonOKClick();
    void ButtonSaveClick();
    // Opening steps after the file was read: caption, repair, keys, pages shown, load.
    void prepare(const QString& caption);

    ConfigRecord Record{}; // the configuration being edited
    CfgKeys Keys;

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheetNets = nullptr;
    QWidget* TabSheetHosts = nullptr;
    QWidget* TabSheetProfiles = nullptr;
    QWidget* TabSheetSerial = nullptr;
    QWidget* TabSheetPrint = nullptr;
    QWidget* TabSheetUsb = nullptr;
    QWidget* TabSheetManage = nullptr;
    TFrameNetS* FrameNetS1 = nullptr;
    TFrameHosts* FrameHosts1 = nullptr;
    TFrameProfiles* FrameProfiles1 = nullptr;
    TFrameSerList* FrameSerList1 = nullptr;
    TFramePrint* FramePrint1 = nullptr;
    TFrameUsb* FrameUsb1 = nullptr;
    TFrameManage* FrameManage1 = nullptr;
    QPushButton* ButtonSave = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QFileDialog* SaveDialog1 = nullptr;

  private:
    void pageChanged(int index);
    void showWarnings(const std::vector<std::string>& warnings);
    bool printShown() const;
    bool usbShown() const;
    int shown_page_ = 0;
};

// Edits the configuration file `file` (an existing file on this PC) in `form`, captioned
// `caption`. 0 when the user confirmed with "下载" and the file was rewritten; -1 otherwise.
int EditConfigFile(TFormConfig* form, const std::string& file, const QString& caption);
