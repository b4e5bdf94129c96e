#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class TForm1;
}
class QStringListModel;

// The program's one window. The workflow state is Button2's visibility and
// caption: hidden "書替開始" (idle), shown "書替開始" (detected), shown
// "書替終了" (rewritten).
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void FormCreate(QObject* sender);
    void DirectoryOutline1Change(QObject* sender);
    void Button1Click(QObject* sender);
    void Button2Click(QObject* sender);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::string FolderText() const;

    std::unique_ptr<Ui::TForm1> ui_;
    QStringListModel* results_;
    bool placed_ = false;
};

// The window's font: its family at 12 pixels, or the installed substitute.
QFont WindowFont();
