#pragma once
// An owned, ordered list of items that a control keeps and stores with itself. Each item learns
// its index at creation, which gives it its default name.
#include <memory>
#include <utility>
#include <vector>

template <class Item>
class TCollection {
public:
    // Extra arguments go to the item's constructor after its index.
    template <class... Args>
    Item& Add(Args&&... args)
    {
        m_items.push_back(std::make_unique<Item>(Count(), std::forward<Args>(args)...));
        return *m_items.back();
    }
    int Count() const { return static_cast<int>(m_items.size()); }
    Item& operator[](int index) { return *m_items.at(static_cast<size_t>(index)); }
    const Item& operator[](int index) const { return *m_items.at(static_cast<size_t>(index)); }
    void Delete(int index) { m_items.erase(m_items.begin() + index); }
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<Item>> m_items;
};
