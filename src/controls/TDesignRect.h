#pragma once
// The four margins and the fill mode with which a picture is drawn in nine parts.
#include "ControlTypes.h"

#include <functional>

class TDesignRect {
public:
    // Set by the owning control; told after every change.
    std::function<void()> OnChange;

    TSuperStretchMode StretchMode() const { return m_stretchMode; }
    void SetStretchMode(TSuperStretchMode value);

    int Left() const { return m_left; }
    int Top() const { return m_top; }
    int Right() const { return m_right; }
    int Bottom() const { return m_bottom; }
    void SetLeft(int value) { SetMargin(0, value); }
    void SetTop(int value) { SetMargin(1, value); }
    void SetRight(int value) { SetMargin(2, value); }
    void SetBottom(int value) { SetMargin(3, value); }
    // Index 0 Left, 1 Top, 2 Right, 3 Bottom; any other index changes nothing but still tells
    // the owner.
    void SetMargin(int index, int value);

    // True when all four margins are 0. Setting True clears them; setting False asks the owner
    // (through Reset() inside OnChange) to work the margins out itself.
    bool Empty() const { return m_left == 0 && m_top == 0 && m_right == 0 && m_bottom == 0; }
    void SetEmpty(bool value);
    bool Reset() const { return m_reset; }

    // Copies the margins (not the mode), telling the owner when any of them differs. A null
    // source clears them.
    void Assign(const TDesignRect* source);
    // Without telling the owner. -1000 for bottom takes top, -1000 for right takes left.
    void SetMargins(int left, int top, int bottom, int right);

private:
    void Changed()
    {
        if (OnChange)
            OnChange();
    }

    int m_right = 0, m_bottom = 0, m_top = 0, m_left = 0;
    TSuperStretchMode m_stretchMode = sdmDefault;
    bool m_reset = false;
};
