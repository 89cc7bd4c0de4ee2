/*
 * A modal dialog with a painted icon beside a word-wrapped bold title, a centred message and an OK
 * button, plus a second button for a question that has a cancel text. The four static helpers
 * build the box on the stack through runBox, which runs it with exec and returns the dialog's
 * result; only question looks at that result. The constructor clears the help button and calls
 * setupUi. Once Qt has sized the box, showEvent recentres it over the parent's top-level window.
 */
#include "ui/styled_message_box.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// Applied to the whole dialog, so every QLabel and QPushButton inside takes these colours unless
// its own style sheet overrides them, as the title and message labels do for font and colour.
const char* const kDialogStyle =
    "QDialog { background: #f8fafc; border: 1px solid #dce4ef; }"
    "QLabel { color: #172033; background: transparent; }"
    "QPushButton { background: #ffffff; border: 1px solid #cbd5e1; border-radius: 6px; color: #1e293b; "
    "font-weight: 600; min-height: 28px; min-width: 76px; padding: 4px 12px; }"
    "QPushButton:hover { background: #f1f5f9; border-color: #94a3b8; }"
    "QPushButton:pressed { background: #e2e8f0; }";

// Widest title kept on one line, in pixels.
constexpr int kTitleOneLineMax = 440;

// The painted type icon of a box, 31 x 31 pixels.
class MessageIcon : public QWidget
{
public:
    MessageIcon(StyledMessageBox::Type type, QWidget* parent) : QWidget(parent), type(type)
    {
        setObjectName(QStringLiteral("messageIcon"));
        setFixedSize(31, 31);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Every shape is placed relative to the widget's size; with the fixed 31 x 31 size the
        // centre is at 15.5, 15.5.
        const qreal w = width(), h = height();
        const qreal cx = w / 2, cy = h / 2;

        switch (type) {
        case StyledMessageBox::Warning: {
            p.setPen(QPen(QColor("#b8860b"), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            p.setBrush(QColor("#ffc107"));
            // Apex 4 px below the top, base 4 px above the bottom and 2 px in from each side; the
            // bar and dot below form the exclamation mark inside it.
            p.drawPolygon(QPolygonF({QPointF(cx, 4), QPointF(w - 2, h - 4), QPointF(2, h - 4)}), Qt::OddEvenFill);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor("#5d4037"));
            // The bar runs from cy - 7 to cy + 5. The dot of radius 2.2 sits at cy + 8, so about
            // 0.8 px of yellow shows between them.
            p.drawRoundedRect(QRectF(cx - 1.8, cy - 7, 3.6, 12), 1.5, 1.5);
            p.drawEllipse(QPointF(cx, cy + 8), 2.2, 2.2);
            break;
        }
        case StyledMessageBox::Error:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor("#d32f2f"));
            // A disc of radius 12 leaves a 3.5 px margin in the 31 px widget; the two white
            // strokes cross at its centre to form the X.
            p.drawEllipse(QPointF(cx, cy), 12, 12);
            p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
            p.drawLine(QPointF(cx - 5, cy - 5), QPointF(cx + 5, cy + 5));
            p.drawLine(QPointF(cx + 5, cy - 5), QPointF(cx - 5, cy + 5));
            break;
        case StyledMessageBox::Question:
            drawLetterDisc(p, QStringLiteral("?"));
            break;
        // Information, and any other value of Type, draws the i disc.
        default:
            drawLetterDisc(p, QStringLiteral("i"));
            break;
        }
    }

private:
    // Shared by Question and the default case: a blue disc of radius 12 with the letter centred
    // over the whole widget rect, in a 15 px bold font.
    void drawLetterDisc(QPainter& p, const QString& letter)
    {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#0078d7"));
        p.drawEllipse(QPointF(width() / 2.0, height() / 2.0), 12, 12);
        QFont font = p.font();
        font.setPixelSize(15);
        font.setWeight(QFont::Bold);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, letter);
    }

    StyledMessageBox::Type type;
};

// The title bar names the type; the caller's title goes into the label inside the box.
QString titleBarText(StyledMessageBox::Type type)
{
    switch (type) {
    case StyledMessageBox::Information:
        return StyledMessageBox::tr("Information");
    case StyledMessageBox::Warning:
        return StyledMessageBox::tr("Warning");
    case StyledMessageBox::Error:
        return StyledMessageBox::tr("Error");
    case StyledMessageBox::Question:
        return StyledMessageBox::tr("Question");
    }
    // Reached only for a value outside the four enumerators.
    return StyledMessageBox::tr("Message");
}

// The box is destroyed on return, since exec blocks until it is accepted or rejected. Empty okText
// and cancelText give the default OK and no second button.
int runBox(StyledMessageBox::Type type, QWidget* parent, const QString& title, const QString& text,
           const QString& okText, const QString& cancelText)
{
    StyledMessageBox box(type, title, text, parent, okText, cancelText);
    return box.exec();
}

} // namespace

StyledMessageBox::StyledMessageBox(Type type, const QString& title, const QString& text, QWidget* parent,
                                   const QString& okText, const QString& cancelText)
    : QDialog(parent)
{
    // Clears the context-help flag so the title bar shows no help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setupUi(type, title, text, okText, cancelText);
}

void StyledMessageBox::information(QWidget* parent, const QString& title, const QString& text)
{
    runBox(Information, parent, title, text, QString(), QString());
}

void StyledMessageBox::warning(QWidget* parent, const QString& title, const QString& text)
{
    runBox(Warning, parent, title, text, QString(), QString());
}

void StyledMessageBox::error(QWidget* parent, const QString& title, const QString& text)
{
    runBox(Error, parent, title, text, QString(), QString());
}

bool StyledMessageBox::question(QWidget* parent, const QString& title, const QString& text, const QString& okText,
                                const QString& cancelText)
{
    // exec gives Accepted only for the OK button or Enter. Escape, the cancel button and closing
    // the window give Rejected, so those return true.
    return runBox(Question, parent, title, text, okText, cancelText) != QDialog::Accepted;
}

void StyledMessageBox::setupUi(Type type, const QString& title, const QString& text, const QString& okText,
                               const QString& cancelText)
{
    setWindowTitle(titleBarText(type));
    setStyleSheet(QString::fromLatin1(kDialogStyle));
    // A short message still yields a box at least 320 px wide; the header and message can make it
    // wider.
    setMinimumWidth(320);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 14);
    outer->setSpacing(8);

    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(9);
    // The icon and title share the header widget, which the stretches on either side centre in its
    // row.
    headerLayout->addWidget(new MessageIcon(type, header));
    auto* titleLabel = new QLabel(title, header);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setStyleSheet(
        QStringLiteral("font-family: Segoe UI; font-size: %1pt; font-weight: 700; color: #0f172a;").arg(15));
    titleLabel->setWordWrap(true);
    // A word-wrapped label asks for less than one line of its text; the box widens instead, up to
    // a limit past which a long title wraps.
    titleLabel->ensurePolished();
    // Example: a title 200 px wide gets a minimum of 202 px and stays on one line; one 600 px wide
    // gets 440 and wraps. ensurePolished above makes the 15pt font from the style sheet count in
    // fontMetrics.
    titleLabel->setMinimumWidth(qMin(titleLabel->fontMetrics().horizontalAdvance(title) + 2, kTitleOneLineMax));
    headerLayout->addWidget(titleLabel);

    auto* headerRow = new QHBoxLayout;
    headerRow->addStretch();
    headerRow->addWidget(header);
    headerRow->addStretch();
    outer->addLayout(headerRow);

    auto* message = new QLabel(text, this);
    message->setObjectName(QStringLiteral("messageLabel"));
    message->setStyleSheet(QStringLiteral("font-family: Segoe UI; font-size: %1pt; color: #334155;").arg(9));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    outer->addWidget(message);
    outer->addSpacing(6);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // An empty okText falls back to the translated OK; setDefault makes Enter trigger accept.
    auto* ok = new QPushButton(okText.isEmpty() ? tr("OK") : okText, this);
    ok->setCursor(Qt::PointingHandCursor);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    // A cancel button appears only for a question with a non-empty cancelText; any other box keeps
    // the single button, and Escape still rejects it.
    if (type == Question && !cancelText.isEmpty()) {
        buttons->addSpacing(8);
        auto* cancel = new QPushButton(cancelText, this);
        cancel->setCursor(Qt::PointingHandCursor);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(cancel);
    }
    buttons->addStretch();
    outer->addLayout(buttons);
}

void StyledMessageBox::showEvent(QShowEvent* event)
{
    // The base class runs first, so the dialog already has its size when its rect centre is
    // subtracted. This puts the box's centre on the centre of the parent's top-level window;
    // without a parent, Qt's own placement stays.
    QDialog::showEvent(event);
    if (QWidget* owner = parentWidget())
        move(owner->window()->geometry().center() - rect().center());
}
