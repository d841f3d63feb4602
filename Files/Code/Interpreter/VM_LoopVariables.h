// Part of the fast loop's body (RunStraight in VM_Exec.cpp), included inside that function where
// its variables, caches and labels are in scope: pushes of constants, locals, arguments, globals,
// members of self and of structs on the stack, elements of local arrays, and conversions.
// Every form ends in VM_DISPATCH / VM_DISPATCH_HELD (VM_LoopDispatch.h) or a jump to a label of
// the loop; a store that pops only what it checked the frame holds needs no window check.
// No include guard: it is included once, in one place.

// Whether the kinds A and B are both plain numbers (undefined included), as IsPlainKind says
// it for each, in one test of their bits: every plain kind is below 32.
#define VM_BOTH_PLAIN(A, B) \
    (((A) | (B)) < 32u && (((1u << (A)) | (1u << (B))) & ~RVALUE_PLAIN_KINDS) == 0)
// Whether a value of kind SRC may be stored over one of kind DST as its 16 bytes: a plain number
// over a plain number or a local not set yet. Forms test two reals at once before it. (The fused
// forms use it too; VM_LoopFused.h undefines both.)
#define VM_PLAIN_OVER(SRC, DST) \
    (VM_BOTH_PLAIN(SRC, DST) || ((DST) == VALUE_UNSET && IsPlainKind(SRC)))
        L_VMIN_PUSH_IMM:
            sp -= 4;
            VM_Write<int32_t>(sp, VMInstruction_Immediate(VM_Read<VMInstruction>(at)));
            at += 4;
            ++opAt;
            VM_DISPATCH_DOWN();
        L_VMIN_PUSH_W4:
            sp -= 4;
            std::memcpy(sp, at + 4, 4);
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
        L_VMIN_PUSH_W8:
            sp -= 8;
            std::memcpy(sp, at + 4, 8);
            at += 12;
            ++opAt;
            VM_DISPATCH_DOWN();
// The cell of member SLOT of OBJECT (self, as the form read it), or on to MISS when there is no
// self or no such member. A hit in the cache needs no test of self for null: only objects enter
// the cache. UNCACHED runs first on a miss, with selfSlot_ the slot and OBJECT not null.
#define VM_SELF_MEMBER_CELL_UNCACHED(NAME, OBJECT, SLOT, MISS, UNCACHED)                          \
    RValue* NAME;                                                                                  \
    {                                                                                              \
        const int32_t selfSlot_ = (SLOT);                                                          \
        const uintptr_t selfWay_ = MemberWay(selfSlot_);                                           \
        if (__builtin_expect(selfSlots[selfWay_] == selfSlot_ && selfObjects[selfWay_] == (OBJECT), 1)) { \
            NAME = selfCells[selfWay_];                                                            \
        } else {                                                                                   \
            if ((OBJECT) == nullptr) goto MISS;                                                    \
            UNCACHED;                                                                              \
            VM_SELF_CELL_MISSED(NAME, (OBJECT), selfSlot_, selfWay_, true)                         \
            if (NAME == nullptr) goto MISS;                                                        \
        }                                                                                          \
    }
#define VM_SELF_MEMBER_CELL(NAME, OBJECT, SLOT, MISS) VM_SELF_MEMBER_CELL_UNCACHED(NAME, OBJECT, SLOT, MISS, (void)0)
// Whether SLOT of OBJECT names one of the instance's built-in variables (x, speed...), which are
// no members: its getter or setter reads or writes it. Such a slot never enters the member cache,
// so only a miss asks, and the kind first: a struct, whose every member misses while it is new,
// then asks no more.
#define VM_IS_INSTANCE_BUILTIN(OBJECT, SLOT) \
    ((OBJECT)->kind == OBJECT_KIND_INSTANCE && (SLOT) < g_VariableBuiltInFirstGlobal)
// The copy of the value in CELL at TO, as a push of a local makes it: a plain number's 16
// bytes, a struct or method as the stack takes it (no owner, so no write barrier), anything else
// with the reference it takes. UNSET runs first for a local not set yet.
// (The fused forms push locals with it too; VM_LoopFused.h undefines it.)
#define VM_PUSH_COPY(TO, CELL, UNSET)                            \
    if (__builtin_expect(IsPlainKind((CELL)->kind), 1)) {        \
        Move16((TO), static_cast<const void*>(CELL));            \
    } else if ((CELL)->kind == VALUE_OBJECT) {                   \
        PushCopy((TO), (CELL), onMainThread);                    \
    } else {                                                     \
        if ((CELL)->kind == VALUE_UNSET) UNSET;                  \
        RValue copy_;                                            \
        RValue_Copy(&copy_, (CELL));                             \
        VM_Write((TO), copy_);                                   \
    }
        L_VMIN_PUSH_LOCAL: {
            VM_LOCAL_CELL(cell);
            sp -= 16;
            VM_PUSH_COPY(sp, cell, {
                sp += 16;
                goto VM_HANDLER;
            })
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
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
        L_VMIN_PUSH_SELF_ELEM: {
            // The same for an array held by a member of self.
            const int32_t index = VM_Read<int32_t>(sp);
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            const CManagedObject* object = ctx->self;
            VM_SELF_MEMBER_CELL(cell, object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER)
            VM_PUSH_ELEMENT(cell, index, VM_HANDLER, 12, 8, 1)
        }
        L_VMIN_POP_SELF_ELEM: {
            // The same as POP_LOCAL_ELEM for an array held by a member of self; an array that
            // another scope owns is the handler's whenever copy-on-write is on.
            const int32_t index = VM_Read<int32_t>(sp);
            if (VM_SHORT_OF(20)) goto VM_HANDLER;
            const CManagedObject* object = ctx->self;
            VM_SELF_MEMBER_CELL(cell, object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER)
            VM_POP_ELEMENT(cell, index, VM_HANDLER, false)
        }
        L_VMIN_PUSHAF_ARRAY: {
            // index on top, then an array value (a row pushed just before): its element, a number,
            // takes the row's place and the row's reference goes. Element references (a row read
            // for writing) and anything else are the handler's.
            const int32_t index = VM_Read<int32_t>(sp);
            if (VM_SHORT_OF(20) || KindAt(sp + 4) != VALUE_ARRAY) goto VM_HANDLER;
            RefArray* array = VM_Read<RefArray*>(sp + 4 + offsetof(RValue, arr));
            if (array == nullptr || static_cast<uint32_t>(index) >= static_cast<uint32_t>(array->length) ||
                !IsPlainKind(array->items[index].kind))
                goto VM_HANDLER;
            if (array->owner == 0) array->owner = g_CurrentArrayOwner;
            g_LastWrittenArray = nullptr;
            sp += 4;
            Move16(sp, static_cast<const void*>(&array->items[index]));
            // The row's reference goes as RValue_DropArrayRef lets it go (its owner is set
            // above), without the call.
            if (g_ArrayCopyOnWrite) --array->refCount;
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
// Takes the reference that a copy of the value in CELL onto the stack takes, as the handlers'
// reads of a member or an argument take it there (the stack has no owner for the write
// barrier): none for a number, struct or method, one more for a string, a copy's for an array.
// Anything else (a property, nothing at all) goes to MISS before anything is done.
#define VM_TAKE_PUSHED_REFERENCE(CELL, MISS)                                                    \
    {                                                                                           \
        const RValue* pushed_ = (CELL);                                                         \
        const uint32_t kind_ = pushed_->kind;                                                   \
        if (!IsPlainKind(kind_)) {                                                              \
            if (kind_ == VALUE_OBJECT) {                                                        \
                if (pushed_->obj != nullptr) {                                                  \
                    if (pushed_->obj->kind == OBJECT_KIND_PROPERTY) goto MISS;                  \
                    if (!onMainThread) GC_WriteBarrier(nullptr, pushed_->obj);                  \
                }                                                                               \
            } else if (kind_ == VALUE_STRING) {                                                 \
                if (pushed_->str != nullptr) ++pushed_->str->refCount;                          \
            } else if (kind_ == VALUE_ARRAY) {                                                  \
                if (pushed_->arr != nullptr) TakeRowReference(pushed_->arr, onMainThread);      \
            } else {                                                                            \
                goto MISS;                                                                      \
            }                                                                                   \
        }                                                                                       \
    }
        L_VMIN_PUSH_HOLDER: {
            // The holder (an object: nothing to release) gives way to the member's value.
            if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_OBJECT) goto VM_HANDLER;
            const CManagedObject* object = VM_Read<CManagedObject*>(sp + offsetof(RValue, obj));
            if (object == nullptr) goto VM_HANDLER;
            VM_SELF_CELL(cell, object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK));
            if (cell == nullptr) goto VM_HANDLER;
            VM_TAKE_PUSHED_REFERENCE(cell, VM_HANDLER)
            Move16(sp, cell);
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
// Whether the value at AT may be handed on as an RValue: one pushed over a 4-byte value (an
// index) lies off the 8-byte alignment an RValue needs, and is the handler's to move.
#define VM_ALIGNED_VALUE(AT) ((reinterpret_cast<uintptr_t>(AT) & 7) == 0)
// Stores the value at VALUE into member SLOT of OBJECT, whose cell CELL the member cache found
// (or null), and leaves the value's slot undefined, as the handler's store does: a number over
// a number in place, anything else that is a plain write of a member (a new one included) by
// Variable_MoveIntoMember, and what is not to MISS before anything is written.
// A struct or method stored over a number, nothing or another struct (not an accessor) has
// nothing to release either: only its write barrier is added (a constructor binding its methods,
// a node linked to the next).
#define VM_STORE_MEMBER(OBJECT, CELL, SLOT, VALUE, MISS)                                              \
    if ((CELL) != nullptr && IsPlainKind(KindAt(VALUE)) &&                                          \
        HoldsNumberOrNothing((CELL)->kind)) {                                                       \
        Move16(static_cast<void*>(CELL), (VALUE));                                                  \
        WriteUndefined(VALUE);                                                                      \
    } else if ((CELL) != nullptr && onMainThread && KindAt(VALUE) == VALUE_OBJECT &&                \
               VM_Read<CManagedObject*>(VALUE) != nullptr && HoldsNothingToRelease(CELL)) {          \
        GC_WriteBarrierInline(const_cast<CManagedObject*>(OBJECT), VM_Read<CManagedObject*>(VALUE)); \
        Move16(static_cast<void*>(CELL), (VALUE));                                                  \
        WriteUndefined(VALUE);                                                                      \
    } else if (!onMainThread || !VM_ALIGNED_VALUE(VALUE) ||                                         \
               !Variable_MoveIntoMember(const_cast<CManagedObject*>(OBJECT), (SLOT), (CELL),        \
                                        reinterpret_cast<RValue*>(VALUE))) {                        \
        goto MISS;                                                                                  \
    }
// The cell of the member (operand at at + 12) of the struct or instance held by the local
// (operand at at + 4): the struct never lands on the stack, its member is read or written where
// it is. Anything else runs the two instructions one by one.
// A null struct never hits the member cache, which holds only objects: only a miss tests for it.
#define VM_LOCAL_MEMBER_CELL(NAME)                                                                     \
    VM_LOCAL_CELL(local_);                                                                             \
    if (local_->kind != VALUE_OBJECT) goto VM_HANDLER;                                                 \
    VM_SELF_MEMBER_CELL(NAME, local_->obj, static_cast<int32_t>(VM_Read<uint32_t>(at + 12) & VMVAR_SLOT_MASK), VM_HANDLER)
        L_VMIN_LOCAL_MEMBER_PUSH: {
            // A push only moves sp down: the dispatch's one bound check covers it, as for a
            // local's push, where checking the whole window ahead took three more instructions.
            VM_LOCAL_MEMBER_CELL(cell)
            VM_TAKE_PUSHED_REFERENCE(cell, VM_HANDLER)
            sp -= 16;
            Move16(sp, cell);
            at += 16;
            opAt += 2;
            VM_DISPATCH_DOWN();
        }
// A member of a struct held by a local as the right operand of the operator after its push, over
// the real on top (v - o.x, dx * o.mass): the member never lands on the stack, and the result
// takes the top's place. Anything but two reals runs the member's push by its own form.
#define VM_ARITH_LM(O)                                                                               \
    {                                                                                                \
        if (VM_SHORT_OF(16)) goto L_VMIN_LOCAL_MEMBER_PUSH;                                          \
        VM_LOCAL_CELL_AT(local_, at + 4);                                                            \
        if (local_->kind != VALUE_OBJECT) goto L_VMIN_LOCAL_MEMBER_PUSH;                             \
        VM_SELF_MEMBER_CELL(right_, local_->obj, static_cast<int32_t>(VM_Read<uint32_t>(at + 12) & VMVAR_SLOT_MASK), \
                            L_VMIN_LOCAL_MEMBER_PUSH);                                               \
        if ((KindAt(sp) | right_->kind) != VALUE_REAL) goto L_VMIN_LOCAL_MEMBER_PUSH;                \
        const double l_ = VM_Read<double>(sp), r_ = right_->val;                                     \
        WriteReal(sp, VM_REAL_OP(O, l_, r_));                                                      \
        at += 20;                                                                                    \
        opAt += 3;                                                                                   \
        VM_DISPATCH_HELD();                                                                          \
    }
        L_VMIN_LM_ADD: VM_ARITH_LM(0)
        L_VMIN_LM_SUB: VM_ARITH_LM(1)
        L_VMIN_LM_MUL: VM_ARITH_LM(2)
        L_VMIN_LM_DIV: VM_ARITH_LM(3)
#undef VM_ARITH_LM
        L_VMIN_LOCAL_MEMBER_POP: {
            // The slot the local would have been pushed into is left undefined, as the single
            // instructions leave it: it must be inside the window.
            if (VM_SHORT_OF(16) || static_cast<uintptr_t>(sp - 16 - low) > window) goto VM_HANDLER;
            VM_LOCAL_CELL(local);
            if (local->kind != VALUE_OBJECT || local->obj == nullptr) goto VM_HANDLER;
            const int32_t slot = static_cast<int32_t>(VM_Read<uint32_t>(at + 12) & VMVAR_SLOT_MASK);
            VM_STORE_CELL(cell, local->obj, slot);
            VM_STORE_MEMBER(local->obj, cell, slot, sp, VM_HANDLER)
            WriteUndefined(sp - 16);
            sp += 16;
            at += 16;
            opAt += 2;
            VM_DISPATCH_HELD();
        }
#undef VM_LOCAL_MEMBER_CELL
// A member of OBJECT (self or other) pushed; a built-in variable of an instance goes to BUILTIN.
#define VM_PUSH_MEMBER_OF(OBJECT, BUILTIN)                                                              \
    {                                                                                                   \
        const CManagedObject* object = (OBJECT);                                                        \
        VM_SELF_MEMBER_CELL_UNCACHED(cell, object, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), \
                                     VM_HANDLER, if (VM_IS_INSTANCE_BUILTIN(object, selfSlot_)) goto BUILTIN) \
        VM_TAKE_PUSHED_REFERENCE(cell, VM_HANDLER)                                                      \
        sp -= 16;                                                                                       \
        Move16(sp, cell);                                                                               \
        at += 8;                                                                                        \
        ++opAt;                                                                                         \
        VM_DISPATCH_DOWN();                                                                             \
    }
        L_VMIN_PUSH_SELF: VM_PUSH_MEMBER_OF(ctx->self, pushSelfBuiltIn)
        // Other's built-ins are their getters', through the handler.
        L_VMIN_PUSH_OTHER: VM_PUSH_MEMBER_OF(ctx->other, VM_HANDLER)
#undef VM_PUSH_MEMBER_OF
        pushSelfBuiltIn: {
            // A built-in of the instance that is a float field of it, read as its getter reads it;
            // any other is the getter's, through the handler.
            const uint32_t id = VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK;
            if (id >= static_cast<uint32_t>(BUILTIN_VARIABLE_CAPACITY)) goto VM_HANDLER;
            const uint32_t offset = g_VariableBuiltInFields[id].offset;
            if (offset == 0) goto VM_HANDLER;
            float v;
            std::memcpy(&v, reinterpret_cast<const uint8_t*>(ctx->self) + offset, sizeof v);
            sp -= 16;
            WriteReal(sp, static_cast<double>(v));
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
        L_VMIN_POP_HOLDER: {
            // value, then the holder on top (a struct or instance: nothing to release).
            if (VM_SHORT_OF(32) || KindAt(sp) != VALUE_OBJECT) goto VM_HANDLER;
            const CManagedObject* object = VM_Read<CManagedObject*>(sp + offsetof(RValue, obj));
            if (object == nullptr) goto VM_HANDLER;
            const int32_t slot = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK);
            VM_STORE_CELL(cell, object, slot);
            VM_STORE_MEMBER(object, cell, slot, sp + 16, VM_HANDLER)
            WriteUndefined(sp);
            sp += 32;
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_POP_SELF: {
            if (VM_SHORT_OF(16)) goto VM_HANDLER;
            const CManagedObject* object = ctx->self;
            if (object == nullptr) goto VM_HANDLER;
            const int32_t slot = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK);
            RValue* cell;
            if (const uintptr_t way = MemberWay(slot);
                __builtin_expect(selfSlots[way] == slot && selfObjects[way] == object, 1)) {
                cell = selfCells[way];
                if (cell == nullptr) __builtin_unreachable();  // only found cells enter the cache
            } else {
                if (VM_IS_INSTANCE_BUILTIN(object, slot)) goto popSelfBuiltIn;
                VM_SELF_CELL_MISSED(cell, object, slot, way, false)
            }
            VM_STORE_MEMBER(object, cell, slot, sp, VM_HANDLER)
            sp += 16;
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        popSelfBuiltIn: {
            // A real stored into a built-in of the instance that is a float field of it, as its
            // setter stores it: the field alone, or the float handed to the store that does the
            // setter's other work too (which runs no game code and frees nothing, so the cells
            // found stay good). Anything else is the setter's, through the handler.
            const uint32_t id = VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK;
            if (id >= static_cast<uint32_t>(BUILTIN_VARIABLE_CAPACITY) || KindAt(sp) != VALUE_REAL) goto VM_HANDLER;
            const BuiltInField& field = g_VariableBuiltInFields[id];
            const float v = static_cast<float>(VM_Read<double>(sp));
            if (!BuiltInField_Store(field, reinterpret_cast<CInstance*>(const_cast<CManagedObject*>(ctx->self)), v))
                goto VM_HANDLER;
            WriteUndefined(sp);
            sp += 16;
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
// The cell of global SLOT, kept in the cache of members of self: its entries name their object,
// and a global's cell lasts as a member of self does (only a handler adds or takes out a
// member, and every handler empties the cache).
#define VM_GLOBAL_CELL(NAME, GLOBAL, SLOT)                                                        \
    RValue* NAME;                                                                                 \
    {                                                                                             \
        const int32_t slot_ = (SLOT);                                                             \
        const uintptr_t way_ = MemberWay(slot_);                                                  \
        if (__builtin_expect(selfSlots[way_] == slot_ && selfObjects[way_] == (GLOBAL), 1)) {     \
            NAME = selfCells[way_];                                                               \
        } else {                                                                                  \
            NAME = const_cast<RValue*>(MemberCell((GLOBAL), slot_));                              \
            /* The global may be self too: a built-in's id never enters the cache, whose       \
               entries for self stand for members only. */                                     \
            if (NAME != nullptr && slot_ >= VARIABLE_SLOT_BASE) {                                 \
                selfSlots[way_] = slot_;                                                          \
                selfObjects[way_] = (GLOBAL);                                                     \
                selfCells[way_] = NAME;                                                           \
            }                                                                                     \
        }                                                                                         \
    }
        L_VMIN_PUSH_GLOBAL: {
            const CManagedObject* global = GlobalObject;
            if (global == nullptr || global->slotCount == 0) goto VM_HANDLER;
            VM_GLOBAL_CELL(cell, global, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK));
            if (cell == nullptr || !IsPlainKind(cell->kind)) goto VM_HANDLER;
            sp -= 16;
            Move16(sp, static_cast<const void*>(cell));
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
        L_VMIN_POP_GLOBAL: {
            // A number over a global holding one: the global keeps its own flags.
            if (VM_SHORT_OF(16) || !IsPlainKind(KindAt(sp))) goto VM_HANDLER;
            const CManagedObject* global = GlobalObject;
            if (global == nullptr || global->slotCount == 0) goto VM_HANDLER;
            VM_GLOBAL_CELL(cell, global, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK));
            if (cell == nullptr || !IsPlainKind(cell->kind)) goto VM_HANDLER;
            std::memcpy(static_cast<void*>(cell), sp, 8);
            cell->kind = KindAt(sp);
            WriteUndefined(sp);
            sp += 16;
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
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
#undef VM_GLOBAL_CELL
#undef VM_STORE_MEMBER
        L_VMIN_PUSH_ARG: {
            const int32_t number = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & 0xFF);
            if (number >= g_VMArgumentCount) goto VM_HANDLER;
            const RValue* cell = reinterpret_cast<const RValue*>(VM_ARGUMENT_BYTES(number));
            VM_TAKE_PUSHED_REFERENCE(cell, VM_HANDLER)
            sp -= 16;
            Move16(sp, cell);
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
        L_VMIN_PUSH_BUILTIN_ARG: {
            // argumentN read as a built-in variable: the frame's argument N, read as PUSH_ARG
            // reads it (an argument that is not there is the handler's: it reads undefined).
            const uint32_t number = (VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK) -
                                    static_cast<uint32_t>(g_VMBuiltinArgumentBase);
            if (number >= static_cast<uint32_t>(g_VMArgumentCount)) goto VM_HANDLER;
            const RValue* cell = reinterpret_cast<const RValue*>(VM_ARGUMENT_BYTES(number));
            VM_TAKE_PUSHED_REFERENCE(cell, VM_HANDLER)
            sp -= 16;
            Move16(sp, cell);
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
        L_VMIN_PUSH_BUILTIN_ARG_ELEM: {
            // argument[i], the index on top: the running frame's argument i, which the getter
            // reads once the handler has published the frame's arguments. An index outside them
            // (a negative one too, as unsigned) is the handler's error.
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            const uint32_t index = VM_Read<uint32_t>(sp);
            if (index >= static_cast<uint32_t>(g_VMArgumentCount)) goto VM_HANDLER;
            const RValue* cell = reinterpret_cast<const RValue*>(VM_ARGUMENT_BYTES(index));
            VM_TAKE_PUSHED_REFERENCE(cell, VM_HANDLER)
            sp -= 12;
            Move16(sp, cell);
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
        L_VMIN_PUSH_BUILTIN_ARG_COUNT: {
            // The running frame's count, the real its getter gives.
            sp -= 16;
            WriteReal(sp, static_cast<double>(g_VMArgumentCount));
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
#undef VM_TAKE_PUSHED_REFERENCE
        L_VMIN_PUSH_BUILTIN_CONST: {
            // A built-in that never changes: the value its getter gave when it was registered
            // (it holds nothing to count). A table emptied since the code was prepared sends
            // the read to the handler.
            const BuiltInConstant& constant = g_VariableBuiltInConstants[VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK];
            if (__builtin_expect(!constant.known, 0)) goto VM_HANDLER;
            sp -= 16;
            Move16(sp, constant.value);
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
        L_VMIN_POP_LOCAL: {
            // A number into a local that holds a number (or nothing yet): a plain store. Any
            // other value goes in as a member's store would. A local that does not exist yet is
            // made by the handler.
            if (VM_SHORT_OF(16)) goto VM_HANDLER;
            VM_LOCAL_CELL(cell);
            // A real over a real, the usual store, takes one test of both kinds. A cell is a root
            // of every collection step: it has no owner to draw a barrier from.
            if (__builtin_expect((KindAt(sp) | cell->kind) == VALUE_REAL, 1) || VM_PLAIN_OVER(KindAt(sp), cell->kind)) {
                Move16(static_cast<void*>(cell), sp);
            } else if (!onMainThread || !VM_ALIGNED_VALUE(sp) ||
                       !Variable_MoveIntoMember(nullptr, 0, cell, reinterpret_cast<RValue*>(sp))) {
                goto VM_HANDLER;
            }
            sp += 16;
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
#undef VM_ALIGNED_VALUE
        L_VMIN_POP_LOCAL_I:
        L_VMIN_POP_LOCAL_D: {
            // A raw int or real stored as the real it is, into a local that holds a number (or
            // nothing yet): the handler makes a local that does not exist yet.
            const bool isInt = *opAt == VMIN_POP_LOCAL_I;
            const ptrdiff_t size = isInt ? 4 : 8;
            if (VM_SHORT_OF(size)) goto VM_HANDLER;
            VM_LOCAL_CELL(cell);
            if (!HoldsNumberOrNothing(cell->kind)) goto VM_HANDLER;
            WriteReal(reinterpret_cast<uint8_t*>(cell),
                      isInt ? static_cast<double>(VM_Read<int32_t>(sp)) : VM_Read<double>(sp));
            sp += size;
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_CONV_I_V: {
            const double d = static_cast<double>(VM_Read<int32_t>(sp));
            sp -= 12;
            WriteReal(sp, d);
            at += 4;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
        L_VMIN_CONV_D_V: {
            const double d = VM_Read<double>(sp);
            sp -= 8;
            WriteReal(sp, d);
            at += 4;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
        L_VMIN_CONV_B_V: {
            // Any raw bool but 0 is true, and the value holds it as 1.
            RValue v;
            v.val = VM_Read<int32_t>(sp) != 0 ? 1.0 : 0.0;
            v.flags = 0;
            v.kind = VALUE_BOOL;
            sp -= 12;
            VM_Write(sp, v);
            at += 4;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
        // The conversions to a 4-byte value shrink the stack: checking that the frame holds the
        // value first leaves no window to check after.
        L_VMIN_CONV_V_I: {
            if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_REAL) goto VM_HANDLER;
            const int32_t v = TruncToInt32(VM_Read<double>(sp));
            sp += 12;
            VM_Write<int32_t>(sp, v);
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_CONV_V_B: {
            // The truth of a real or a bool, as the handler reads it: above one half.
            const uint32_t kind = KindAt(sp);
            if (VM_SHORT_OF(16) || (kind != VALUE_REAL && kind != VALUE_BOOL)) goto VM_HANDLER;
            const int32_t truth = VM_Read<double>(sp) > 0.5 ? 1 : 0;
            sp += 12;
            VM_Write<int32_t>(sp, truth);
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_PUSH_STRING: {
            // A text whose shared record the first push made: one more reference to it.
            RefString* const text = Code_KnownConstantString(VM_Read<int32_t>(at + 4));
            if (__builtin_expect(text == nullptr, 0)) goto VM_HANDLER;
            ++text->refCount;
            sp -= 8;
            VM_Write<RefString*>(sp, text);
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
        L_VMIN_PUSHREF:
            sp -= 16;
            VM_Write(sp, VM_RefOfOperand(VM_Read<uint32_t>(at + 4)));
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
