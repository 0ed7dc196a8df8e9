#pragma once
// Skinned widgets drawn from pictures say nothing to assistive tools about what they are. These
// helpers give such a widget a role, and a push button its "Press" action, through Qt's
// accessibility (and so over AT-SPI on a Linux desktop).
#include <QAccessible>

class QWidget;

namespace SkinAccessible {

// Marks `widget` as a push button: role push button, the actions "Press" (and "SetFocus" when
// it takes the focus). Pressing it through its action sends it a Space key press and release,
// so it goes the way a keyboard user's press goes.
void MarkPushButton(QWidget* widget);

// Gives `widget` a role of its own, for widgets whose class says nothing (pictures, strips).
// A top-level widget marked QAccessible::Window is named by its title and leaves out of its
// children those marked with HideFromTools.
void MarkRole(QWidget* widget, QAccessible::Role role);

// Leaves `widget` (and what lies in it) out of its parent's children as assistive tools see
// them: for drawing that neither says nor does anything (edges, backgrounds, pieces of a
// button that another widget stands for). The parent must be marked with MarkRole.
void HideFromTools(QWidget* widget);

} // namespace SkinAccessible
