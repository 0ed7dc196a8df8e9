#include "SkinAccessible.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace {

const char* const kRoleProperty = "norvikAccessibleRole";
const char* const kHiddenProperty = "norvikAccessibleHidden";

bool HiddenFromTools(const QObject* object)
{
    return object->property(kHiddenProperty).toBool();
}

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

    // The children Qt would list, less those hidden from assistive tools.
    int childCount() const override { return int(Shown().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QAccessibleInterface*> shown = Shown();
        return index >= 0 && index < shown.size() ? shown.at(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return int(Shown().indexOf(const_cast<QAccessibleInterface*>(child)));
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* hit = QAccessibleWidget::childAt(x, y);
        return hit && Shown().contains(hit) ? hit : nullptr;
    }

private:
    QList<QAccessibleInterface*> Shown() const
    {
        QList<QAccessibleInterface*> shown;
        const int count = QAccessibleWidget::childCount();
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface* child = QAccessibleWidget::child(i);
            if (child && !(child->object() && HiddenFromTools(child->object())))
                shown << child;
        }
        return shown;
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

void HideFromTools(QWidget* widget)
{
    widget->setProperty(kHiddenProperty, true);
}

} // namespace SkinAccessible
