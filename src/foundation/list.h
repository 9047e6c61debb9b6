// Intrusive circular doubly-linked lists. The link lives inside the listed
// record, so linking and unlinking never allocate. A head is a link that
// belongs to no record; an empty head, like an unlinked node, points to
// itself with both links. No locking: each list's owner guards it.
#ifndef TARVEX_FOUNDATION_LIST_H
#define TARVEX_FOUNDATION_LIST_H

#include <stddef.h>

struct list_link {
    list_link* prev;
    list_link* next;
};

// The record that holds `ptr`, a pointer to its member `member`.
#define list_entry(ptr, type, member) ((type*)((char*)(ptr)-offsetof(type, member)))

// Points both links of a head or a node at itself.
static inline void list_init(list_link* link) {
    link->prev = link;
    link->next = link;
}

static inline int list_empty(const list_link* head) { return head->next == head; }

// Links `node` in between the adjacent links `prev` and `next`.
static inline void list_insert_between(list_link* prev, list_link* next, list_link* node) {
    node->prev = prev;
    node->next = next;
    prev->next = node;
    next->prev = node;
}

// Links `node` in as the new last node of `head`.
static inline void list_add_tail(list_link* head, list_link* node) {
    list_insert_between(head->prev, head, node);
}

// Links `node` in as the new first node of `head`.
static inline void list_add(list_link* head, list_link* node) {
    list_insert_between(head, head->next, node);
}

// Unlinks `node` from whatever list holds it and leaves it pointing to
// itself; unlinking an unlinked node does nothing.
static inline void list_del_init(list_link* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node;
    node->next = node;
}

// Unlinks and returns the first node, or NULL when the list is empty.
static inline list_link* list_pop_front(list_link* head) {
    list_link* first = head->next;
    if (first == head) return NULL;
    list_del_init(first);
    return first;
}

// Moves every node of `src`, in order, between the adjacent nodes `prev`
// and `next` and leaves `src` empty. Nothing happens when `src` is empty.
static inline void list_splice_between(list_link* prev, list_link* next, list_link* src) {
    if (src->next == src) return;
    list_link* first = src->next;
    list_link* last = src->prev;
    prev->next = first;
    first->prev = prev;
    last->next = next;
    next->prev = last;
    list_init(src);
}

// Moves every node of `src`, in order, to the front of `dst` and leaves
// `src` empty.
static inline void list_splice_init(list_link* dst, list_link* src) {
    list_splice_between(dst, dst->next, src);
}

// Moves every node of `src`, in order, to the back of `dst` and leaves
// `src` empty.
static inline void list_splice_tail_init(list_link* dst, list_link* src) {
    list_splice_between(dst->prev, dst, src);
}

#endif
