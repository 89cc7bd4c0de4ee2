#pragma once

#include <QDialog>
#include <QString>

class QShowEvent;
class QWidget;

// The window's modal message box in its light style: a painted type icon beside a bold
// title, the message below, and one button ("OK") or, for a question, two.
class StyledMessageBox : public QDialog
{
    Q_OBJECT

public:
    enum Type : qint32 { Information = 0, Warning = 1, Error = 2, Question = 3 };

    StyledMessageBox(Type type, const QString& title, const QString& text, QWidget* parent = nullptr,
                     const QString& okText = QString(), const QString& cancelText = QString());

    static void information(QWidget* parent, const QString& title, const QString& text);
    static void warning(QWidget* parent, const QString& title, const QString& text);
    static void error(QWidget* parent, const QString& title, const QString& text);
    // Returns false when the user accepts (first button or Enter), true otherwise
    // (second button, Escape, the title bar's close button).
    static bool question(QWidget* parent, const QString& title, const QString& text, const QString& okText,
                         const QString& cancelText);

    void setupUi(Type type, const QString& title, const QString& text, const QString& okText,
                 const QString& cancelText);

protected:
    void showEvent(QShowEvent* event) override;
};
