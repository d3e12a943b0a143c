#include "window/hardware_images.h"

#include "base/statement_frame.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// Readers (list_get) take no lock: the handle table is replaced, never
// changed in place once published, and a replaced table is kept until the
// list is deleted, so a reader that loaded the old pointer still reads valid
// entries. Writers (list_add, list_remove) may come from two threads and are
// serialised by writer_lock; the busy flags keep readers off a table while it
// is being rebuilt.
struct handle_list {
    int32_t record_size = 0;
    size_t word_offset = 0; // offset of the trailing handle word in a slot
    size_t stride = 0;      // slot size, a multiple of 8 so records stay aligned

    std::mutex writer_lock;
    std::vector<uint8_t*> blocks; // every block ever allocated, oldest first
    int32_t block_records = 0;    // records in the current block
    int32_t block_used = 0;       // records taken from the current block

    std::atomic<std::atomic<uint8_t*>*> table{nullptr}; // handle - 1 -> slot address
    int32_t table_capacity = 0;
    std::vector<std::atomic<uint8_t*>*> retired_tables;
    std::atomic<int32_t> table_busy{0};
    std::atomic<int32_t> issued{0}; // published after the handle's table entry

    std::vector<int32_t> free_stack; // grown only under free_busy
    std::atomic<int32_t> free_busy{0};
};

namespace {

std::atomic_ref<int32_t> handle_word(const handle_list* list, uint8_t* slot) {
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(slot + list->word_offset));
}

void wait_while_set(const std::atomic<int32_t>& flag) {
    while (flag.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

// Makes room for one more table entry; false when the memory is not there.
bool grow_table(handle_list* list) {
    int32_t capacity = list->table_capacity * 2 + 1;
    auto* grown = new (std::nothrow) std::atomic<uint8_t*>[capacity];
    if (!grown) return false;
    list->table_busy.store(1, std::memory_order_release);
    std::atomic<uint8_t*>* old = list->table.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < capacity; ++i) {
        uint8_t* entry =
            i < list->table_capacity ? old[i].load(std::memory_order_relaxed) : nullptr;
        grown[i].store(entry, std::memory_order_relaxed);
    }
    list->table.store(grown, std::memory_order_release);
    if (old) list->retired_tables.push_back(old);
    list->table_capacity = capacity;
    list->table_busy.store(0, std::memory_order_release);
    return true;
}

} // namespace

handle_list* list_new(int32_t record_size) {
    auto* list = new handle_list;
    list->record_size = record_size;
    list->word_offset = (static_cast<size_t>(record_size) + 7) & ~size_t{7};
    list->stride = list->word_offset + 8;
    return list;
}

int32_t list_add(handle_list* list) {
    std::lock_guard<std::mutex> hold(list->writer_lock);
    if (!list->free_stack.empty()) {
        wait_while_set(list->free_busy);
        int32_t handle = list->free_stack.back();
        list->free_stack.pop_back();
        uint8_t* slot =
            list->table.load(std::memory_order_relaxed)[handle - 1].load(std::memory_order_relaxed);
        std::memset(slot, 0, list->word_offset);
        handle_word(list, slot).store(handle, std::memory_order_release);
        return handle;
    }
    if (list->block_used == list->block_records) {
        int32_t records = list->blocks.empty() ? 1 : list->block_records * 2 + 1;
        auto* block =
            static_cast<uint8_t*>(std::calloc(static_cast<size_t>(records), list->stride));
        if (!block) {
            show_alert("list_add: failed to allocate new buffer, structure size:");
            show_alert_number(list->record_size + 4);
            return 0;
        }
        list->blocks.push_back(block);
        list->block_records = records;
        list->block_used = 0;
    }
    int32_t handle = list->issued.load(std::memory_order_relaxed) + 1;
    if (handle > list->table_capacity && !grow_table(list)) {
        show_alert("list_add: failed to allocate new buffer, structure size:");
        show_alert_number(list->record_size + 4);
        return 0;
    }
    uint8_t* slot = list->blocks.back() + static_cast<size_t>(list->block_used) * list->stride;
    ++list->block_used;
    handle_word(list, slot).store(handle, std::memory_order_release);
    list->table.load(std::memory_order_relaxed)[handle - 1].store(slot, std::memory_order_release);
    list->issued.store(handle, std::memory_order_release);
    return handle;
}

int32_t list_remove(handle_list* list, int32_t handle) {
    std::lock_guard<std::mutex> hold(list->writer_lock);
    if (handle <= 0 || handle > list->issued.load(std::memory_order_relaxed)) return 0;
    wait_while_set(list->table_busy);
    uint8_t* slot =
        list->table.load(std::memory_order_relaxed)[handle - 1].load(std::memory_order_relaxed);
    if (handle_word(list, slot).load(std::memory_order_relaxed) == 0) return 0;
    handle_word(list, slot).store(0, std::memory_order_release);
    if (list->free_stack.size() == list->free_stack.capacity()) {
        list->free_busy.store(1, std::memory_order_release);
        list->free_stack.reserve(list->free_stack.capacity() * 2 + 1);
        list->free_busy.store(0, std::memory_order_release);
    }
    list->free_stack.push_back(handle);
    return -1;
}

void* list_get(handle_list* list, int32_t handle) {
    if (handle <= 0 || handle > list->issued.load(std::memory_order_acquire)) return nullptr;
    wait_while_set(list->table_busy);
    uint8_t* slot =
        list->table.load(std::memory_order_acquire)[handle - 1].load(std::memory_order_acquire);
    if (!slot || handle_word(list, slot).load(std::memory_order_acquire) == 0) return nullptr;
    return slot;
}

int32_t list_issued(const handle_list* list) {
    return list->issued.load(std::memory_order_acquire);
}

void list_delete(handle_list* list) {
    for (uint8_t* block : list->blocks) std::free(block);
    for (auto* table : list->retired_tables) delete[] table;
    delete[] list->table.load(std::memory_order_relaxed);
    delete list;
}

display_lists_record display_lists;

void init_handle_lists() {
    display_lists.hardware_images = list_new(sizeof(hardware_image));
}
