#include "SkinAccessible.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace {

const char* const kRoleProperty = "norvikAccessibleRole";

class SkinWidgetAccessible : public QAccessibleWidget {
public:
    SkinWidgetAccessible(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (role() == QAccessible::Button && widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        if (name != pressAction() || role() != QAccessible::Button) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // Posted: the press may ask a question in a nested loop, and the tool that asked for
        // the action waits for its answer first.
        QWidget* target = widget();
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
    }

    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (name == pressAction())
            return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }
};

QAccessibleInterface* Factory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new SkinWidgetAccessible(widget, QAccessible::Role(role.toInt()));
}

void InstallFactory()
{
    // Factories installed later are asked first, so this one comes before Qt's own widgets.
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

namespace SkinAccessible {

void MarkRole(QWidget* widget, QAccessible::Role role)
{
    InstallFactory();
    widget->setProperty(kRoleProperty, int(role));
    // Qt may already have made (and kept) the widget's interface from its class, when its name
    // or text was set; dropped, the next query makes it anew through the factory.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget); made && made->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void MarkPushButton(QWidget* widget)
{
    MarkRole(widget, QAccessible::Button);
}

} // namespace SkinAccessible
