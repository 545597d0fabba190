// Intrusive doubly linked lists. A list has `first`, `last` and `count`, an entry `next` and `previous`.
#pragma once

template <typename List, typename Entry>
void list_link_between(List *list, Entry *entry, Entry *previous, Entry *next)
{
    entry->previous = previous;
    entry->next = next;
    (previous ? previous->next : list->first) = entry;
    (next ? next->previous : list->last) = entry;
    list->count++;
}

template <typename List, typename Entry>
void list_push_front(List *list, Entry *entry)
{
    list_link_between<List, Entry>(list, entry, nullptr, list->first);
}

template <typename List, typename Entry>
void list_push_back(List *list, Entry *entry)
{
    list_link_between<List, Entry>(list, entry, list->last, nullptr);
}

template <typename List, typename Entry>
void list_unlink(List *list, Entry *entry)
{
    (entry->previous ? entry->previous->next : list->first) = entry->next;
    (entry->next ? entry->next->previous : list->last) = entry->previous;
    entry->previous = entry->next = nullptr;
    list->count--;
}

// Inserts before the first entry whose key is lower, so that equal keys keep their order of insertion.
template <typename List, typename Entry, typename KeyOf>
void list_insert_descending(List *list, Entry *entry, KeyOf key_of)
{
    const auto key = key_of(entry);
    Entry *next = list->first;
    while (next && key_of(next) >= key)
        next = next->next;
    list_link_between(list, entry, next ? next->previous : list->last, next);
}
