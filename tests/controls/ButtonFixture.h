#pragma once
// A shown window with one button on it, for the tests that drive a button with the mouse.
#include "Pictures.h"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>

template <class Button>
class ButtonFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(200, 100);
        window->setAutoFillBackground(true);
        QPalette p = window->palette();
        p.setColor(QPalette::Window, Qt::white);
        window->setPalette(p);
        button = new Button(window.get());
        button->setGeometry(20, 20, 40, 20);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        // Leave no button held for the next test.
        if (QApplication::mouseButtons() != Qt::NoButton)
            QTest::mouseRelease(window.get(), Qt::LeftButton, {}, QPoint(150, 90));
        QTest::mouseMove(window.get(), QPoint(150, 90));
    }

    // The colour at the middle of the button as it is painted now.
    QColor FaceColour() { return At(Shot(*button), button->width() / 2, button->height() / 2); }

    // Points in the button's own coordinates; an outside one lies on the window.
    const QPoint inside{20, 10};
    const QPoint outside{120, 60};

    std::unique_ptr<QWidget> window;
    Button* button = nullptr;
};
