/*
 * What the entry functions of other families need to hand out or end a
 * field iterator (KVL_FieldIterator), whose exported functions are in
 * VIM_XIteratorEntries.cc.
 */
#ifndef VIM_XITERATORENTRIES_H
#define VIM_XITERATORENTRIES_H

class KVL_FieldIterator;

// Ends an iterator that was never handed out (vimRegisterNew); raises
// nothing.
void vimCloseUnregistered(KVL_FieldIterator* iterator) noexcept;

#endif
