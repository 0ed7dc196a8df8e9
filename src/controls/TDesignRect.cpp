/*
 * Keeps a picture's four margins and stretch mode, and reports changes to the owner through
 * Changed, which runs OnChange only when the owner has set it. Setters that find the value
 * unchanged return without reporting. SetEmpty(true) and an invalid SetMargin index report even
 * so, and SetMargins never reports.
 */
#include "TDesignRect.h"

void TDesignRect::SetStretchMode(TSuperStretchMode value)
{
    if (m_stretchMode == value)
        return;
    m_stretchMode = value;
    Changed();
}

void TDesignRect::SetMargin(int index, int value)
{
    int* field = nullptr;
    switch (index) {
    case 0:
        field = &m_left;
        break;
    case 1:
        field = &m_top;
        break;
    case 2:
        field = &m_right;
        break;
    case 3:
        field = &m_bottom;
        break;
    default:
        Changed();
        return;
    }
    // An equal value returns here, so the owner hears nothing for a no-op.
    if (*field == value)
        return;
    *field = value;
    Changed();
}

void TDesignRect::SetEmpty(bool value)
{
    if (value) {
        m_left = m_top = m_right = m_bottom = 0;
        Changed();
    } else {
        // The flag is true only while OnChange runs, so Reset() reads false at any other time.
        m_reset = true;
        Changed();
        m_reset = false;
    }
}

void TDesignRect::Assign(const TDesignRect* source)
{
    if (!source) {
        SetEmpty(true);
        return;
    }
    if (source->m_left == m_left && source->m_top == m_top && source->m_right == m_right
        && source->m_bottom == m_bottom)
        return;
    m_left = source->m_left;
    m_top = source->m_top;
    m_right = source->m_right;
    m_bottom = source->m_bottom;
    Changed();
}

void TDesignRect::SetMargins(int left, int top, int bottom, int right)
{
    m_left = left;
    m_top = top;
    // The arguments run left, top, bottom, right: SetMargins(4, 2, -1000, -1000) gives left 4, top
    // 2, bottom 2 and right 4.
    m_bottom = bottom == -1000 ? top : bottom;
    m_right = right == -1000 ? left : right;
}
