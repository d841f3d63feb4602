// Part of the fast loop's body (RunStraight in VM_Exec.cpp), included inside that function where
// its variables, caches and labels are in scope: reads and writes of elements of arrays held by
// locals, members of self and globals, with the fused forms that take the index from a local;
// and the element writes of 2-D arrays (arrays of rows): grid[i][j] = v is a push of the row for
// writing (an element reference to it, not the row itself) and popaf of the value into it; the
// forms do the two for the usual case, a row that is there and a number stored over a number,
// and leave the rest to the handlers.
// Every form ends in one of the VM_DISPATCH macros or jumps to a label of this file or to a shared
// target (VM_LoopDispatch.h). No include guard: it is included once, in one place.

// Element INDEX of the array in the local cell CELL, a number, a struct, a string or an array (a
// row of a 2-D array; the push takes the reference of a string or a row), pushed as the handler reads it (sp moves DOWN
// bytes), or on to MISS. LENGTH and OPS step over the instructions the form covers. A negative
// index is a huge one as unsigned: one comparison sends both past the end.
#define VM_PUSH_ELEMENT(CELL, INDEX, MISS, DOWN, LENGTH, OPS)                                   \
    {                                                                                           \
        if ((CELL)->kind != VALUE_ARRAY || (CELL)->arr == nullptr) goto MISS;                   \
        RefArray* array_ = (CELL)->arr;                                                         \
        if (static_cast<uint32_t>(INDEX) >= static_cast<uint32_t>(array_->length)) goto MISS;   \
        const RValue* element_ = &array_->items[INDEX];                                         \
        const uint32_t kind_ = element_->kind;                                                  \
        /* A real, then a row of a 2-D array or a struct (grids, lists of records), and only   \
           then the other numbers' kinds. A struct or array copied onto the stack has no owner  \
           to remember it: only the thread check of the write barrier applies. */               \
        if (kind_ != VALUE_REAL) {                                                              \
            if (kind_ == VALUE_ARRAY) {                                                         \
                if (element_->arr == nullptr) goto MISS;                                        \
                TakeRowReference(element_->arr, onMainThread);                                  \
            } else if (kind_ == VALUE_OBJECT) {                                                 \
                if (element_->obj == nullptr || element_->obj->kind == OBJECT_KIND_PROPERTY)    \
                    goto MISS;                                                                  \
                if (!onMainThread) GC_WriteBarrier(nullptr, element_->obj);                     \
            } else if (kind_ == VALUE_STRING) {                                                 \
                if (element_->str != nullptr) ++element_->str->refCount;                        \
            } else if (!IsPlainKind(kind_)) {                                                   \
                goto MISS;                                                                      \
            }                                                                                   \
        }                                                                                       \
        if (array_->owner == 0) array_->owner = g_CurrentArrayOwner;                            \
        g_LastWrittenArray = nullptr;                                                           \
        sp -= (DOWN);                                                                           \
        Move16(sp, static_cast<const void*>(element_));                                         \
        at += (LENGTH);                                                                         \
        opAt += (OPS);                                                                          \
        VM_DISPATCH_DOWN();                                                                          \
    }
// The element INDEX of the array in CELL that the value at VALUE may be stored into in place: in
// range (a negative index is not, as unsigned), in an array this scope may write without a copy
// (it owns it, or SOLE_HOLDER and it is the array's only holder), the value VM_ELEMENT_STORABLE
// over an element that holds nothing to release (a number, nothing, a struct or method).
// Anything else goes to MISS, before anything is written.
// Nearly every store is a number over a number: the two kinds are tested together (one test for
// two reals, then a struct over a struct, as a heap of records swaps them, and two tests more for
// flags or ints), and only anything else asks about each kind on its own. Nearly
// every write is to an array the running scope already owns: one comparison lets it through,
// and only another owner (or none yet) takes the copy-on-write test and the claim.
// The element just past the end, where the block has room for it, is one too (an array filled
// in order, a list pushed onto): the growth would make it the number 0 and store over that, so
// it takes the store as an element holding a number does, once the length counts it.
#define VM_STORED_ELEMENT(NAME, CELL, INDEX, SOLE_HOLDER, VALUE, MISS)                            \
    if ((CELL)->kind != VALUE_ARRAY || (CELL)->arr == nullptr) goto MISS;                         \
    RefArray* array_ = (CELL)->arr;                                                               \
    RValue* NAME;                                                                                 \
    if (static_cast<uint32_t>(INDEX) >= static_cast<uint32_t>(array_->length) ||                  \
        (array_->flags & REFARRAY_FLAG_IMMUTABLE)) {                                              \
        if (!VM_ELEMENT_STORABLE(VALUE) || !VM_AppendInPlace(array_, (INDEX), (SOLE_HOLDER))) goto MISS; \
        NAME = &array_->items[INDEX];                                                             \
    } else {                                                                                      \
        NAME = &array_->items[INDEX];                                                             \
        if (const uint32_t storedKind_ = KindAt(VALUE), elementKind_ = NAME->kind;                \
            __builtin_expect((storedKind_ | elementKind_) != VALUE_REAL, 0) &&                    \
            !(((storedKind_ ^ VALUE_OBJECT) | (elementKind_ ^ VALUE_OBJECT)) == 0                 \
                  ? onMainThread && (NAME->obj == nullptr || NAME->obj->kind != OBJECT_KIND_PROPERTY) \
                  : VM_PLAIN_OVER(storedKind_, elementKind_) ||                                   \
                        (VM_ELEMENT_STORABLE(VALUE) && HoldsNothingToRelease(NAME))))             \
            goto MISS;                                                                            \
        if (const int64_t current_ = g_CurrentArrayOwner; __builtin_expect(array_->owner != current_, 0)) { \
            if (g_ArrayCopyOnWrite && !((SOLE_HOLDER) && array_->refCount == 1)) goto MISS;       \
            if (array_->owner == 0) array_->owner = current_;                                     \
        }                                                                                         \
    }
// Whether the value at VALUE may be stored into an element by VM_ELEMENT_BARRIER: a number, or
// on the main thread a string (its reference moves with it), a struct or method, or an array.
#define VM_ELEMENT_STORABLE(VALUE)                                                                 \
    (__builtin_expect(IsPlainKind(KindAt(VALUE)), 1) ||                                            \
     (onMainThread && (KindAt(VALUE) == VALUE_OBJECT || KindAt(VALUE) == VALUE_STRING ||            \
                       KindAt(VALUE) == VALUE_ARRAY)))
// What the store of the value at VALUE into an element of ARRAY owes besides the move, as the
// handler's copy-and-release of the stack's value leaves it: for a struct or method the write
// barrier of the array, for an array the claim of its owner and the same barrier; a number or a
// string (whose reference the stack hands over) owes nothing. Every kind that may be stored is
// below 32, so one bit test picks the two that owe something.
#define VM_ELEMENT_BARRIER(ARRAY, VALUE)                                                           \
    if (const uint32_t storedKind_ = KindAt(VALUE);                                                \
        __builtin_expect(((1u << (storedKind_ & 31u)) & ((1u << VALUE_OBJECT) | (1u << VALUE_ARRAY))) != 0, 0)) { \
        VM_ELEMENT_BARRIER_OF(ARRAY, VALUE, storedKind_)                                           \
    }
// The barrier itself, of a value of kind KIND that owes one.
#define VM_ELEMENT_BARRIER_OF(ARRAY, VALUE, KIND)                                                  \
    if ((KIND) == VALUE_OBJECT) {                                                                  \
        CManagedObject* object_ = VM_Read<CManagedObject*>((VALUE) + offsetof(RValue, obj));       \
        if (object_ != nullptr) GC_WriteBarrierInline((ARRAY)->proxy, object_);                    \
    } else if ((KIND) == VALUE_ARRAY) {                                                            \
        RefArray* stored_ = VM_Read<RefArray*>((VALUE) + offsetof(RValue, arr));                   \
        if (stored_ != nullptr) {                                                                  \
            if (g_ArrayCopyOnWrite && stored_->owner == 0) stored_->owner = g_CurrentArrayOwner;   \
            GC_WriteBarrierInline((ARRAY)->proxy, stored_->proxy);                                 \
        }                                                                                          \
    }
// Moves the value at VALUE off the stack into ELEMENT of ARRAY with what VM_ELEMENT_BARRIER says
// it owes. The slot of a reference (a string, struct, method or array: the element now holds
// it) is left undefined; a number's is left as it is, as a store into a local leaves it: below
// the stack pointer only a reference's bits could keep anything alive.
#define VM_ELEMENT_MOVE(ARRAY, ELEMENT, VALUE)                                                     \
    if (const uint32_t storedKind_ = KindAt(VALUE);                                                \
        __builtin_expect(((1u << (storedKind_ & 31u)) &                                            \
                          ((1u << VALUE_OBJECT) | (1u << VALUE_ARRAY) | (1u << VALUE_STRING))) != 0, 0)) { \
        VM_ELEMENT_BARRIER_OF(ARRAY, VALUE, storedKind_)                                           \
        Move16(static_cast<void*>(ELEMENT), (VALUE));                                              \
        WriteUndefined(VALUE);                                                                     \
    } else {                                                                                       \
        Move16(static_cast<void*>(ELEMENT), (VALUE));                                              \
    }
// Stores the value under the index on top into element INDEX of the array in CELL and pops both
// (an 8-byte instruction), when VM_ELEMENT_STORABLE and VM_STORED_ELEMENT allow it; anything
// else goes to MISS. A heap of records swaps structs between elements; a list of words fills
// with strings.
#define VM_POP_ELEMENT(CELL, INDEX, MISS, SOLE_HOLDER)                                            \
    {                                                                                             \
        VM_STORED_ELEMENT(element_, CELL, INDEX, SOLE_HOLDER, sp + 4, MISS)                       \
        VM_ELEMENT_MOVE(array_, element_, sp + 4)                                                 \
        sp += 20;                                                                                 \
        at += 8;                                                                                  \
        ++opAt;                                                                                   \
        VM_DISPATCH_HELD();                                                                       \
    }
        L_VMIN_PUSH_LOCAL_ELEM: {
            // index on top; an element that holds a number, a struct, a string or a row, read as
            // the handler reads it.
            const int32_t index = VM_Read<int32_t>(sp);
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            VM_LOCAL_CELL(cell);
            VM_PUSH_ELEMENT(cell, index, VM_HANDLER, 12, 8, 1)
        }
        L_VMIN_POP_LOCAL_ELEM: {
            // index on top, then the value: into an element that holds nothing to release, in an
            // array this scope may write without a copy.
            const int32_t index = VM_Read<int32_t>(sp);
            if (VM_SHORT_OF(20)) goto VM_HANDLER;
            VM_LOCAL_CELL(cell);
            VM_POP_ELEMENT(cell, index, VM_HANDLER, true)
        }
// An element of the array held by the member of OBJECT the operand names, index on top: read,
// or written with the value below the index.
#define VM_MEMBER_ELEMENT_READ(OBJECT)                                                                             \
    const int32_t index = VM_Read<int32_t>(sp);                                                                    \
    if (VM_SHORT_OF(4)) goto VM_HANDLER;                                                                           \
    const CManagedObject* object = (OBJECT);                                                                       \
    VM_SELF_MEMBER_CELL(cell, object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER) \
    VM_PUSH_ELEMENT(cell, index, VM_HANDLER, 12, 8, 1)
#define VM_MEMBER_ELEMENT_WRITE(OBJECT)                                                                            \
    const int32_t index = VM_Read<int32_t>(sp);                                                                    \
    if (VM_SHORT_OF(20)) goto VM_HANDLER;                                                                          \
    const CManagedObject* object = (OBJECT);                                                                       \
    VM_SELF_MEMBER_CELL(cell, object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER) \
    VM_POP_ELEMENT(cell, index, VM_HANDLER, true)
        L_VMIN_PUSH_SELF_ELEM: {
            // The same for an array held by a member of self.
            VM_MEMBER_ELEMENT_READ(ctx->self)
        }
        L_VMIN_POP_SELF_ELEM: {
            // The same as POP_LOCAL_ELEM for an array held by a member of self: the member's store
            // copies an array another scope owns only when someone else holds it too.
            VM_MEMBER_ELEMENT_WRITE(ctx->self)
        }
        L_VMIN_PUSH_OTHER_ELEM: {
            // The same for an array held by a member of other (a with's body reading its caller's
            // arrays, a constructor its creator's).
            VM_MEMBER_ELEMENT_READ(ctx->other)
        }
        L_VMIN_POP_OTHER_ELEM: {
            VM_MEMBER_ELEMENT_WRITE(ctx->other)
        }
#undef VM_MEMBER_ELEMENT_WRITE
#undef VM_MEMBER_ELEMENT_READ
// The cell of the array in the static or global the operand names, or on to the handler: an
// array that no scope owns yet is claimed by the handler for its holder, where the element forms
// would claim it for the running scope.
#define VM_OWNED_ARRAY_CELL(CELL)                                                                  \
    if ((CELL) == nullptr || (CELL)->kind != VALUE_ARRAY || (CELL)->arr == nullptr || (CELL)->arr->owner == 0) \
        goto VM_HANDLER;
        L_VMIN_PUSH_STATIC_ELEM: {
            const int32_t index = VM_Read<int32_t>(sp);
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            const CManagedObject* statics = ctx->code != nullptr ? ctx->code->statics : nullptr;
            VM_SELF_MEMBER_CELL(cell, statics, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER)
            VM_OWNED_ARRAY_CELL(cell)
            VM_PUSH_ELEMENT(cell, index, VM_HANDLER, 12, 8, 1)
        }
        L_VMIN_POP_STATIC_ELEM: {
            const int32_t index = VM_Read<int32_t>(sp);
            if (VM_SHORT_OF(20)) goto VM_HANDLER;
            const CManagedObject* statics = ctx->code != nullptr ? ctx->code->statics : nullptr;
            VM_SELF_MEMBER_CELL(cell, statics, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER)
            VM_OWNED_ARRAY_CELL(cell)
            VM_POP_ELEMENT(cell, index, VM_HANDLER, true)
        }
        L_VMIN_POP_GLOBAL_ELEM: {
            const int32_t index = VM_Read<int32_t>(sp);
            if (VM_SHORT_OF(20)) goto VM_HANDLER;
            const CManagedObject* global = GlobalObject;
            if (global == nullptr || global->slotCount == 0) goto VM_HANDLER;
            VM_GLOBAL_CELL(cell, global, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK));
            VM_OWNED_ARRAY_CELL(cell)
            VM_POP_ELEMENT(cell, index, VM_HANDLER, true)
        }
        L_VMIN_PUSH_STACK_ELEM: {
            // index on top, then the kind, an instance's id (or self or other, VM_KIND_INSTANCE):
            // an element of the array held by that instance's member, as self's is read.
            if (VM_SHORT_OF(8)) goto VM_HANDLER;
            const int32_t index = VM_Read<int32_t>(sp);
            VM_KIND_INSTANCE_AT(object, sp + 4, VM_HANDLER)
            VM_SELF_MEMBER_CELL(cell, object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER)
            VM_PUSH_ELEMENT(cell, index, VM_HANDLER, 8, 8, 1)
        }
        L_VMIN_POP_STACK_ELEM: {
            // index on top, the kind, then the value: stored into such an element as into self's.
            if (VM_SHORT_OF(24)) goto VM_HANDLER;
            const int32_t index = VM_Read<int32_t>(sp);
            VM_KIND_INSTANCE_AT(object, sp + 4, VM_HANDLER)
            VM_SELF_MEMBER_CELL(cell, object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER)
            VM_STORED_ELEMENT(element_, cell, index, true, sp + 8, VM_HANDLER)
            VM_ELEMENT_MOVE(array_, element_, sp + 8)
            sp += 24;
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
#undef VM_KIND_INSTANCE_AT
#undef VM_KIND_INSTANCE
#undef VM_INSTANCE_OF_ID
        L_VMIN_PUSHAF_ARRAY: {
            // index on top, then an array value (a row pushed just before): its element takes the
            // row's place and the row's reference goes. A number, or as VM_PUSH_ELEMENT takes them
            // a row (grid[i][j] read through its rows), a struct or a string, each with the
            // reference its copy takes before the row's goes. Element references (a row read for
            // writing) and anything else are the handler's.
            const int32_t index = VM_Read<int32_t>(sp);
            if (VM_SHORT_OF(20) || KindAt(sp + 4) != VALUE_ARRAY) goto VM_HANDLER;
            RefArray* array = VM_Read<RefArray*>(sp + 4 + offsetof(RValue, arr));
            if (array == nullptr || static_cast<uint32_t>(index) >= static_cast<uint32_t>(array->length))
                goto VM_HANDLER;
            const RValue* element = &array->items[index];
            if (const uint32_t kind = element->kind; !IsPlainKind(kind)) {
                if (kind == VALUE_ARRAY) {
                    if (element->arr == nullptr) goto VM_HANDLER;
                    TakeRowReference(element->arr, onMainThread);
                } else if (kind == VALUE_OBJECT) {
                    if (element->obj == nullptr || element->obj->kind == OBJECT_KIND_PROPERTY) goto VM_HANDLER;
                    if (!onMainThread) GC_WriteBarrier(nullptr, element->obj);
                } else if (kind == VALUE_STRING) {
                    if (element->str != nullptr) ++element->str->refCount;
                } else {
                    goto VM_HANDLER;
                }
            }
            if (array->owner == 0) array->owner = g_CurrentArrayOwner;
            g_LastWrittenArray = nullptr;
            sp += 4;
            Move16(sp, static_cast<const void*>(element));
            // The row's reference goes as RValue_DropArrayRef lets it go (its owner is set
            // above), without the call.
            if (g_ArrayCopyOnWrite) --array->refCount;
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_PUSHAC_ARRAY: {
            // index on top, then an array value (a grid just read, grid[i][j] = v as arrays of
            // arrays are written): the reference to its row i, ready for popaf, as the handler
            // makes it, when the row is there. The grid is written in place, as the handler writes
            // a temporary's array, and the slot's reference goes as RValue_Free lets it go. A row
            // to make or grow into, an element reference (a grid inside another) and anything
            // else are the handler's.
            if (VM_SHORT_OF(20) || KindAt(sp + 4) != VALUE_ARRAY) goto VM_HANDLER;
            const int32_t index = VM_Read<int32_t>(sp);
            RefArray* grid = VM_Read<RefArray*>(sp + 4 + offsetof(RValue, arr));
            if (grid == nullptr || static_cast<uint32_t>(index) >= static_cast<uint32_t>(grid->length)) goto VM_HANDLER;
            if (const RValue* row = &grid->items[index]; row->kind != VALUE_ARRAY || row->arr == nullptr)
                goto VM_HANDLER;
            if (grid->owner == 0) grid->owner = g_CurrentArrayOwner;
            if (g_ArrayCopyOnWrite) --grid->refCount;
            sp += 4;
            VM_Write(sp, VM_MakeElementRef(grid, index));
            g_LastWrittenArray = grid->proxy;
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_CHKINDEX: {
            // An index in range goes on untouched; the handler reports any other.
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            const int32_t index = VM_Read<int32_t>(sp);
            if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(ARRAY_MAX_CHECKED_INDEX)) goto VM_HANDLER;
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_SETOWNER:
            // The owner that the array writes after it name, popped.
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            g_CurrentArrayOwner = static_cast<int64_t>(VM_Read<int32_t>(sp));
            calls.owner = OwnerUnknown();
            sp += 4;
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        L_VMIN_PUSH_GLOBAL_ELEM: {
            // index on top. An array that no scope owns yet is the handler's: a read claims it
            // for the global, where the element forms would claim it for the running scope.
            const int32_t index = VM_Read<int32_t>(sp);
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            const CManagedObject* global = GlobalObject;
            if (global == nullptr || global->slotCount == 0) goto VM_HANDLER;
            VM_GLOBAL_CELL(cell, global, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK));
            if (cell == nullptr || cell->kind != VALUE_ARRAY || cell->arr == nullptr || cell->arr->owner == 0) goto VM_HANDLER;
            VM_PUSH_ELEMENT(cell, index, VM_HANDLER, 12, 8, 1)
        }
// The index of the local whose operand is at OPERAND (a real) into elementIndex, or on to MISS
// when it is not a real.
int32_t elementIndex;
#define VM_LOCAL_INDEX(OPERAND, MISS)                                     \
    {                                                                     \
        VM_LOCAL_CELL_AT(indexCell_, OPERAND);                            \
        if (indexCell_->kind != VALUE_REAL) goto MISS;                    \
        elementIndex = TruncToInt32(indexCell_->val);                     \
    }
// push.l.v i; conv.v.i; push.v local a [] (or self a []): the index never lands on the stack. The
// form comes in two, the array held by a local or by a member of self, as preparation found the
// element instruction, so that no run asks where its array is. Both find the index and the
// array's holder (elementHolder), then share the read, under the element read's own checks;
// anything else runs the three one by one.
RValue* elementHolder;
        L_VMIN_LOCAL_INDEX_PUSH_ELEM: {
            VM_LOCAL_INDEX(at + 4, VM_SINGLE(PUSH_LOCAL))
            VM_LOCAL_CELL_AT(holder, at + 16);
            elementHolder = holder;
        }
    indexPushElem:
        VM_PUSH_ELEMENT(elementHolder, elementIndex, VM_SINGLE(PUSH_LOCAL), 16, 20, 3)
        L_VMIN_SELF_INDEX_PUSH_ELEM: {
            VM_LOCAL_INDEX(at + 4, VM_SINGLE(PUSH_LOCAL))
            const CManagedObject* self = ctx->self;
            VM_SELF_MEMBER_CELL(holder, self, static_cast<int32_t>(VM_Read<uint32_t>(at + 16) & VMVAR_SLOT_MASK), VM_SINGLE(PUSH_LOCAL))
            elementHolder = holder;
            goto indexPushElem;
        }
        L_VMIN_LOCAL_INDEX_ELEM_TO_LOCAL: {
            // push.l.v i; conv.v.i; push.v local a []; pop.v.v local t: the element goes into t
            // without passing the stack. A number goes over a local that holds a number or
            // nothing, a struct over one that holds nothing to release; anything else, and any
            // miss, runs the read as one form and the store as its own, before anything is
            // written.
            VM_LOCAL_INDEX(at + 4, VM_SINGLE(PUSH_LOCAL))
            VM_LOCAL_CELL_AT(target, at + 24);
            VM_LOCAL_CELL_AT(cell, at + 16);
            if (cell->kind != VALUE_ARRAY || cell->arr == nullptr) goto L_VMIN_LOCAL_INDEX_PUSH_ELEM;
            RefArray* array = cell->arr;
            if (static_cast<uint32_t>(elementIndex) >= static_cast<uint32_t>(array->length)) goto L_VMIN_LOCAL_INDEX_PUSH_ELEM;
            const RValue* element = &array->items[elementIndex];
            const uint32_t kind = element->kind;
            if (__builtin_expect((kind | target->kind) == VALUE_REAL, 1) || VM_PLAIN_OVER(kind, target->kind)) {
            } else if (kind == VALUE_OBJECT && onMainThread && element->obj != nullptr &&
                       element->obj->kind != OBJECT_KIND_PROPERTY && HoldsNothingToRelease(target)) {
                // A cell is a root of every collection step: no barrier.
            } else {
                goto L_VMIN_LOCAL_INDEX_PUSH_ELEM;
            }
            if (array->owner == 0) array->owner = g_CurrentArrayOwner;
            g_LastWrittenArray = nullptr;
            Move16(static_cast<void*>(target), static_cast<const void*>(element));
            at += 28;
            opAt += 4;
            VM_DISPATCH_HELD();
        }
// Row INDEX of the array in CELL pushed for an element write, as the variable push's handler
// pushes it: a reference to the grid's element, the grid claimed for the running scope and
// recorded as the array last written. A grid another scope owns is copied first under
// copy-on-write, a missing row is made, an index past the end grows the grid: all of that, and
// anything that is not a grid, goes to MISS before anything is written, for the handler.
#define VM_PUSH_ROW_FOR_WRITE(CELL, INDEX, MISS)                                                  \
    {                                                                                             \
        if ((CELL)->kind != VALUE_ARRAY || (CELL)->arr == nullptr) goto MISS;                     \
        RefArray* grid_ = (CELL)->arr;                                                            \
        if (static_cast<uint32_t>(INDEX) >= static_cast<uint32_t>(grid_->length)) goto MISS;      \
        const RValue* row_ = &grid_->items[INDEX];                                                \
        if (row_->kind != VALUE_ARRAY || row_->arr == nullptr) goto MISS;                         \
        if (const int64_t current_ = g_CurrentArrayOwner; __builtin_expect(grid_->owner != current_, 0)) { \
            if (grid_->owner == 0)                                                                \
                grid_->owner = current_;                                                          \
            else if (g_ArrayCopyOnWrite)                                                          \
                goto MISS;                                                                        \
        }                                                                                         \
        g_LastWrittenArray = grid_->proxy;                                                        \
        sp -= 12;                                                                                 \
        VM_Write(sp, VM_MakeElementRef(grid_, (INDEX)));                                          \
        at += 8;                                                                                  \
        ++opAt;                                                                                   \
        VM_DISPATCH_DOWN();                                                                       \
    }
        L_VMIN_PUSH_SELF_ROW: {
            // row index on top; the grid held by a member of self.
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            const int32_t index = VM_Read<int32_t>(sp);
            const CManagedObject* object = ctx->self;
            VM_SELF_MEMBER_CELL(cell, object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER)
            VM_PUSH_ROW_FOR_WRITE(cell, index, VM_HANDLER)
        }
        L_VMIN_PUSH_LOCAL_ROW: {
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            const int32_t index = VM_Read<int32_t>(sp);
            VM_LOCAL_CELL(cell);
            VM_PUSH_ROW_FOR_WRITE(cell, index, VM_HANDLER)
        }
        L_VMIN_PUSH_OTHER_ROW: {
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            const int32_t index = VM_Read<int32_t>(sp);
            const CManagedObject* object = ctx->other;
            VM_SELF_MEMBER_CELL(cell, object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER)
            VM_PUSH_ROW_FOR_WRITE(cell, index, VM_HANDLER)
        }
        L_VMIN_PUSH_STATIC_ROW: {
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            const int32_t index = VM_Read<int32_t>(sp);
            const CManagedObject* statics = ctx->code != nullptr ? ctx->code->statics : nullptr;
            VM_SELF_MEMBER_CELL(cell, statics, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER)
            VM_OWNED_ARRAY_CELL(cell)
            VM_PUSH_ROW_FOR_WRITE(cell, index, VM_HANDLER)
        }
        L_VMIN_PUSH_GLOBAL_ROW: {
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            const int32_t index = VM_Read<int32_t>(sp);
            const CManagedObject* global = GlobalObject;
            if (global == nullptr || global->slotCount == 0) goto VM_HANDLER;
            VM_GLOBAL_CELL(cell, global, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK));
            VM_OWNED_ARRAY_CELL(cell)
            VM_PUSH_ROW_FOR_WRITE(cell, index, VM_HANDLER)
        }
#undef VM_OWNED_ARRAY_CELL
#undef VM_PUSH_ROW_FOR_WRITE
        L_VMIN_POPAF_NUMBER: {
            // index on top, then the reference to the row's cell in its grid, then the value: a
            // number stored over a number in a row this scope may write without a copy (it owns
            // the row, or the grid's cell is the row's only holder), as the element store of the
            // handler does it. The reference still names a row of the grid when the code run
            // since its push has left one there; anything else (a shrunk grid, a row to grow, a
            // raw pointer for the handler to check) is the handler's.
            if (VM_SHORT_OF(36) || KindAt(sp + 4) != VM_ELEMENT_REF_KIND || !IsPlainKind(KindAt(sp + 20))) goto VM_HANDLER;
            const int32_t index = VM_Read<int32_t>(sp);
            const RefArray* grid = VM_Read<RefArray*>(sp + 4 + offsetof(RValue, arr));
            const uint32_t rowIndex = VM_Read<uint32_t>(sp + 4 + offsetof(RValue, flags));
            if (rowIndex >= static_cast<uint32_t>(grid->length)) goto VM_HANDLER;
            RValue* row = &grid->items[rowIndex];
            VM_STORED_ELEMENT(element, row, index, true, sp + 20, VM_HANDLER)
            // A number's slot is left as it is, as a store into a local leaves it.
            Move16(static_cast<void*>(element), sp + 20);
            g_LastWrittenArray = nullptr;
            sp += 36;
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        }
#undef VM_LOCAL_INDEX
#undef VM_PUSH_ELEMENT
#undef VM_POP_ELEMENT
#undef VM_STORED_ELEMENT
#undef VM_ELEMENT_STORABLE
#undef VM_ELEMENT_BARRIER
#undef VM_ELEMENT_BARRIER_OF
#undef VM_ELEMENT_MOVE
