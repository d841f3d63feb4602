// Part of the fast loop's body (RunStraight in VM_Exec.cpp), included inside that function where
// its variables, caches and labels are in scope: pushes of constants, locals, arguments, globals,
// members of self and of structs on the stack, their stores, and conversions, with the fused forms
// that push or store two at once.
// Every form ends in one of the VM_DISPATCH macros or jumps to a label of this file or to a shared
// target (VM_LoopDispatch.h); a store that pops only what it checked the frame holds needs no
// window check. No include guard: it is included once, in one place.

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
// Whether SLOT of OBJECT names one of the instance's built-in variables (x, speed...), which are
// no members: its getter or setter reads or writes it. Such a slot never enters the member cache,
// so only a miss asks, and the kind first: a struct, whose every member misses while it is new,
// then asks no more.
#define VM_IS_INSTANCE_BUILTIN(OBJECT, SLOT) \
    ((OBJECT)->kind == OBJECT_KIND_INSTANCE && (SLOT) < g_VariableBuiltInFirstGlobal)
        L_VMIN_PUSH_LOCAL: {
            // The copy of the local's value, as the handler pushes it: a plain number's 16 bytes, a
            // struct or method as the stack takes it (no owner, so no write barrier), anything else
            // with the reference it takes. A local not set yet is the handler's.
            VM_LOCAL_CELL(cell);
            sp -= 16;
            if (__builtin_expect(IsPlainKind(cell->kind), 1)) {
                Move16(sp, static_cast<const void*>(cell));
            } else if (cell->kind == VALUE_OBJECT) {
                PushCopy(sp, cell, onMainThread);
            } else {
                if (cell->kind == VALUE_UNSET) {
                    sp += 16;
                    goto VM_HANDLER;
                }
                CopyCountedOntoStack(sp, cell);
            }
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
// The copy of the value in CELL of KIND (below 32) at TO, as the push of a local makes it.
#define VM_COPY_SMALL_KIND(TO, CELL, KIND)                         \
    if (((RVALUE_PLAIN_KINDS >> (KIND)) & 1u) != 0) {              \
        Move16((TO), static_cast<const void*>(CELL));              \
    } else if ((KIND) == VALUE_OBJECT) {                           \
        PushCopy((TO), (CELL), onMainThread);                      \
    } else {                                                       \
        CopyCountedOntoStack((TO), (CELL));                        \
    }
        L_VMIN_LL_PUSH: {
            // push.l.v x; push.l.v y: two values, each as the push's own form copies it, with one
            // check of the window.
            // Two reals, the usual pair, take one test of both kinds; other kinds below 32 one test
            // of each for what its copy owes. A local not set yet (or any other kind) is the
            // pushes' own forms', one by one.
            VM_LOCAL_CELL_AT(first, at + 4);
            VM_LOCAL_CELL_AT(second, at + 12);
            const uint32_t firstKind = first->kind, secondKind = second->kind;
            if (__builtin_expect((firstKind | secondKind) == VALUE_REAL, 1)) {
                sp -= 32;
                Move16(sp + 16, static_cast<const void*>(first));
                Move16(sp, static_cast<const void*>(second));
            } else if ((firstKind | secondKind) < 32u) {
                sp -= 32;
                VM_COPY_SMALL_KIND(sp + 16, first, firstKind)
                VM_COPY_SMALL_KIND(sp, second, secondKind)
            } else {
                goto VM_SINGLE(PUSH_LOCAL);
            }
            at += 16;
            opAt += 2;
            VM_DISPATCH_DOWN();
        }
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
// A copy of the value in CELL pushed, with the reference it takes, for a form LENGTH bytes long
// that stands for COUNT instructions.
#define VM_PUSH_CELL_COPY(CELL, LENGTH, COUNT)   \
    VM_TAKE_PUSHED_REFERENCE(CELL, VM_HANDLER)   \
    sp -= 16;                                    \
    Move16(sp, CELL);                            \
    at += LENGTH;                                \
    opAt += COUNT;                               \
    VM_DISPATCH_DOWN();
// NAME gets the instance of id ID (not removed), found again only when another id comes since
// the last handler; none on to MISS.
#define VM_INSTANCE_OF_ID(NAME, ID, MISS)                   \
    if ((ID) != calls.knownId) {                            \
        calls.knownInstance = PresentInstance(ID);          \
        if (calls.knownInstance == nullptr) goto MISS;      \
        calls.knownId = (ID);                               \
    }                                                       \
    NAME = calls.knownInstance;
// The object that the holder value at VALUE names: a struct or instance held as an object, or an
// instance named by its id (HeldInstanceId); anything else on to MISS.
#define VM_HOLDER_OBJECT(NAME, VALUE, MISS)                                  \
    const CManagedObject* NAME;                                              \
    if (KindAt(VALUE) == VALUE_OBJECT) {                                     \
        NAME = VM_Read<CManagedObject*>((VALUE) + offsetof(RValue, obj));    \
        if (NAME == nullptr) goto MISS;                                      \
    } else {                                                                 \
        const int32_t heldId_ = HeldInstanceId(VALUE);                       \
        if (heldId_ < 0) goto MISS;                                          \
        VM_INSTANCE_OF_ID(NAME, heldId_, MISS)                               \
    }
// The instance that the kind on top names, popped by the variable's instruction: an instance id
// (the operand's id bit adds the base), or self or other named by their constants (a with's
// body names the scope it runs in so). Any other kind is the handler's, which finds objects,
// all, or the holder below a -9 as verification counted it.
#define VM_KIND_INSTANCE(NAME, MISS) VM_KIND_INSTANCE_AT(NAME, sp, MISS)
// The same of the kind at KIND_AT (below an element's index).
#define VM_KIND_INSTANCE_AT(NAME, KIND_AT, MISS)                                                \
    const CManagedObject* NAME;                                                                 \
    {                                                                                           \
        const int64_t kind_ = static_cast<int64_t>(VM_Read<int32_t>(KIND_AT)) +                 \
                              ((VM_Read<uint32_t>(at + 4) & VMVAR_KIND_IS_ID) != 0 ? INSTANCE_ID_BASE : 0); \
        if (kind_ == VMKIND_SELF || kind_ == VMKIND_OTHER) {                                    \
            NAME = kind_ == VMKIND_SELF ? ctx->self : ctx->other;                               \
            if (NAME == nullptr) goto MISS;                                                     \
        } else {                                                                                \
            if (kind_ < INSTANCE_ID_BASE || kind_ > INT32_MAX) goto MISS;                       \
            const int32_t kindId_ = static_cast<int32_t>(kind_);                                \
            VM_INSTANCE_OF_ID(NAME, kindId_, MISS)                                              \
        }                                                                                       \
    }
// The member that the operand at OPERAND names of OBJECT (a struct or instance), written over the
// 16 bytes at sp; a built-in of an instance that is a float field of it read as its getter reads
// it. The instruction (or sequence) is LENGTH bytes and COUNT forms long and ends in DISPATCH;
// anything else on to MISS before anything is written.
#define VM_PUSH_MEMBER_OF_OBJECT(OBJECT, OPERAND, LENGTH, COUNT, MISS, DISPATCH)                          \
    {                                                                                                     \
        const int32_t slot = static_cast<int32_t>(VM_Read<uint32_t>(OPERAND) & VMVAR_SLOT_MASK);          \
        const uintptr_t way = MemberWay(slot);                                                            \
        RValue* cell;                                                                                     \
        if (__builtin_expect(selfSlots[way] == slot && selfObjects[way] == (OBJECT), 1)) {                \
            cell = selfCells[way];                                                                        \
        } else if (VM_IS_INSTANCE_BUILTIN((OBJECT), slot)) {                                              \
            const uint32_t offset = g_VariableBuiltInFields[slot].offset;                                 \
            if (offset == 0) goto MISS;                                                                   \
            float v;                                                                                      \
            std::memcpy(&v, reinterpret_cast<const uint8_t*>(OBJECT) + offset, sizeof v);                \
            WriteReal(sp, static_cast<double>(v));                                                        \
            at += (LENGTH);                                                                               \
            opAt += (COUNT);                                                                              \
            DISPATCH();                                                                                   \
        } else {                                                                                          \
            VM_SELF_CELL_MISSED(cell, (OBJECT), slot, way, true)                                          \
            if (cell == nullptr) goto MISS;                                                               \
        }                                                                                                 \
        VM_TAKE_PUSHED_REFERENCE(cell, MISS)                                                              \
        Move16(sp, cell);                                                                                 \
        at += (LENGTH);                                                                                   \
        opAt += (COUNT);                                                                                  \
        DISPATCH();                                                                                       \
    }
// The holder on top gives way to its member (VM_HOLDER_OBJECT, VM_PUSH_MEMBER_OF_OBJECT).
#define VM_PUSH_THROUGH_HOLDER(OPERAND, LENGTH, COUNT, MISS)                                 \
    {                                                                                        \
        if (VM_SHORT_OF(16)) goto MISS;                                                      \
        VM_HOLDER_OBJECT(object, sp, MISS)                                                   \
        VM_PUSH_MEMBER_OF_OBJECT(object, OPERAND, LENGTH, COUNT, MISS, VM_DISPATCH_HELD)     \
    }
        L_VMIN_PUSH_HOLDER: VM_PUSH_THROUGH_HOLDER(at + 4, 8, 1, VM_HANDLER)
        L_VMIN_PUSH_STACK: {
            // The kind on top, an instance's id, gives way to the member.
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            if (VM_Read<int32_t>(sp) == VMKIND_GLOBAL && (VM_Read<uint32_t>(at + 4) & VMVAR_KIND_IS_ID) == 0)
                goto pushStackGlobal;
            VM_KIND_INSTANCE(object, VM_HANDLER)
            sp -= 12;
            VM_PUSH_MEMBER_OF_OBJECT(object, at + 4, 8, 1, pushStackMissed, VM_DISPATCH_DOWN)
        }
        pushStackMissed:
            sp += 12;
            goto VM_HANDLER;
        pushStackGlobal: {
            // global named by its kind on top (global.x as some compilers write it): a number in
            // a global the game declares, read as push.g.v reads it; anything else is the handler's.
            const CManagedObject* global = GlobalObject;
            const int32_t slot = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK);
            if (global == nullptr || global->slotCount == 0 || slot < VARIABLE_SLOT_BASE) goto VM_HANDLER;
            VM_GLOBAL_CELL(cell, global, slot);
            if (cell == nullptr || !IsPlainKind(cell->kind)) goto VM_HANDLER;
            sp -= 12;
            Move16(sp, cell);
            at += 8;
            ++opAt;
            VM_DISPATCH_DOWN();
        }
        L_VMIN_KE_PUSH_STACK: {
            // push.i.e -9; push.v stack x: the holder below the constant, as push.v holder x.
            if (VMInstruction_Immediate(VM_Read<VMInstruction>(at)) != VMKIND_STACK_HOLDER ||
                (VM_Read<uint32_t>(at + 8) & VMVAR_KIND_IS_ID) != 0)
                goto VM_SINGLE(PUSH_IMM);
            VM_PUSH_THROUGH_HOLDER(at + 8, 12, 2, VM_SINGLE(PUSH_IMM))
        }
#undef VM_PUSH_THROUGH_HOLDER
#undef VM_PUSH_MEMBER_OF_OBJECT
// Whether the value at AT may be handed on as an RValue: one pushed over a 4-byte value (an
// index) lies off the 8-byte alignment an RValue needs, and is the handler's to move.
#define VM_ALIGNED_VALUE(AT) ((reinterpret_cast<uintptr_t>(AT) & 7) == 0)
// Stores the value at VALUE into member SLOT of OBJECT, whose cell CELL the member cache found
// (or null), and leaves the value's slot undefined, as the handler's store does: a number (not a
// ref) over a number in place, anything else that is a plain write of a member (a new one included) by
// Variable_MoveIntoMember, and what is not to MISS before anything is written.
// A struct or method stored over a number, nothing or another struct (not an accessor) has
// nothing to release either: only its write barrier is added (a constructor binding its methods,
// a node linked to the next).
#define VM_STORE_MEMBER(OBJECT, CELL, SLOT, VALUE, MISS)                                              \
    if ((CELL) != nullptr && IsPlainNonRefKind(KindAt(VALUE)) &&                                    \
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
        L_VMIN_LOCAL_MEMBER_PUSH: {
            // push.l.v s; push.v [holder] x: the member of the struct or instance held by the local
            // is read where it is, the struct never landing on the stack; anything else runs the two
            // instructions one by one. A null struct never hits the member cache, which holds only
            // objects: only a miss tests for it. A push only moves sp down: the dispatch's one bound
            // check covers it, as for a local's push.
            VM_LOCAL_CELL(local);
            if (local->kind != VALUE_OBJECT) goto VM_HANDLER;
            VM_SELF_MEMBER_CELL(cell, local->obj, static_cast<int32_t>(VM_Read<uint32_t>(at + 12) & VMVAR_SLOT_MASK), VM_HANDLER)
            VM_PUSH_CELL_COPY(cell, 16, 2)
        }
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
// The value at VALUE stored into the member the operand at OPERAND names of OBJECT (a struct or
// instance), or into a built-in of an instance that is a float field of it as its setter stores
// it; then BEFORE, and POPPED bytes popped. As VM_PUSH_MEMBER_OF_OBJECT for the rest.
#define VM_POP_MEMBER_OF_OBJECT(OBJECT, VALUE, OPERAND, BEFORE, POPPED, LENGTH, COUNT, MISS)              \
    {                                                                                                     \
        const int32_t slot = static_cast<int32_t>(VM_Read<uint32_t>(OPERAND) & VMVAR_SLOT_MASK);          \
        RValue* cell;                                                                                     \
        if (const uintptr_t way = MemberWay(slot);                                                        \
            __builtin_expect(selfSlots[way] == slot && selfObjects[way] == (OBJECT), 1)) {                \
            cell = selfCells[way];                                                                        \
            if (cell == nullptr) __builtin_unreachable(); /* only found cells enter the cache */         \
        } else if (VM_IS_INSTANCE_BUILTIN((OBJECT), slot)) {                                              \
            if (KindAt(VALUE) != VALUE_REAL ||                                                            \
                !BuiltInField_Store(g_VariableBuiltInFields[slot],                                        \
                                    reinterpret_cast<CInstance*>(const_cast<CManagedObject*>(OBJECT)),    \
                                    static_cast<float>(VM_Read<double>(VALUE))))                          \
                goto MISS;                                                                                \
            WriteUndefined(VALUE);                                                                        \
            BEFORE;                                                                                       \
            sp += (POPPED);                                                                               \
            at += (LENGTH);                                                                               \
            opAt += (COUNT);                                                                              \
            VM_DISPATCH_HELD();                                                                           \
        } else {                                                                                          \
            VM_SELF_CELL_MISSED(cell, (OBJECT), slot, way, false)                                         \
        }                                                                                                 \
        VM_STORE_MEMBER((OBJECT), cell, slot, (VALUE), MISS)                                              \
        BEFORE;                                                                                           \
        sp += (POPPED);                                                                                   \
        at += (LENGTH);                                                                                   \
        opAt += (COUNT);                                                                                  \
        VM_DISPATCH_HELD();                                                                               \
    }
        L_VMIN_POP_HOLDER: {
            // value, then the holder on top.
            if (VM_SHORT_OF(32)) goto VM_HANDLER;
            VM_HOLDER_OBJECT(object, sp, VM_HANDLER)
            VM_POP_MEMBER_OF_OBJECT(object, sp + 16, at + 4, WriteUndefined(sp), 32, 8, 1, VM_HANDLER)
        }
        L_VMIN_POP_STACK: {
            // value, then the kind on top, an instance's id.
            if (VM_SHORT_OF(20)) goto VM_HANDLER;
            if ((VM_Read<uint32_t>(at + 4) & VMVAR_KIND_IS_ID) == 0) {
                if (VM_Read<int32_t>(sp) == VMKIND_STACK_HOLDER) goto popStackHolder;
                if (VM_Read<int32_t>(sp) == VMKIND_GLOBAL) goto popStackGlobal;
            }
            VM_KIND_INSTANCE(object, VM_HANDLER)
            VM_POP_MEMBER_OF_OBJECT(object, sp + 4, at + 4, (void)0, 20, 8, 1, VM_HANDLER)
        }
        popStackHolder: {
            // value, the holder, then the -9 that names it (inst.x = v as compiled code writes it):
            // only where verification counted the holder below the constant, as the handler asks.
            if (VM_SHORT_OF(36) || ctx->buffer == nullptr || ctx->buffer->bytecode != bytecode) goto VM_HANDLER;
            ctx->currentPc = static_cast<int32_t>(at - bytecode);
            if (!VM_KindNamesStackValue(ctx, VMKIND_STACK_HOLDER, 0)) goto VM_HANDLER;
            VM_HOLDER_OBJECT(object, sp + 4, VM_HANDLER)
            VM_POP_MEMBER_OF_OBJECT(object, sp + 20, at + 4, WriteUndefined(sp + 4), 36, 8, 1, VM_HANDLER)
        }
        popStackGlobal: {
            // value, then the kind of global on top: a number over a global holding one, as
            // POP_GLOBAL stores it.
            const CManagedObject* global = GlobalObject;
            const int32_t slot = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK);
            if (!IsPlainKind(KindAt(sp + 4)) || global == nullptr || global->slotCount == 0 || slot < VARIABLE_SLOT_BASE)
                goto VM_HANDLER;
            VM_GLOBAL_CELL(cell, global, slot);
            if (cell == nullptr || !IsPlainKind(cell->kind)) goto VM_HANDLER;
            std::memcpy(static_cast<void*>(cell), sp + 4, 8);
            cell->kind = KindAt(sp + 4);
            WriteUndefined(sp + 4);
            sp += 20;
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_POP_OTHER: {
            // As POP_SELF, into the other instance or struct.
            if (VM_SHORT_OF(16)) goto VM_HANDLER;
            const CManagedObject* object = ctx->other;
            if (object == nullptr) goto VM_HANDLER;
            VM_POP_MEMBER_OF_OBJECT(object, sp, at + 4, (void)0, 16, 8, 1, VM_HANDLER)
        }
#undef VM_POP_MEMBER_OF_OBJECT
#undef VM_HOLDER_OBJECT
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
        L_VMIN_POP_SELF_I:
        L_VMIN_POP_SELF_D: {
            // A raw int or real stored as the real it is into a member of self that holds a number
            // or nothing yet, or into a built-in of the instance that is a float field of it, as
            // its setter stores it. A member not made yet, or holding anything else, is the
            // handler's.
            const bool isInt = *opAt == VMIN_POP_SELF_I;
            const ptrdiff_t size = isInt ? 4 : 8;
            const CManagedObject* object = ctx->self;
            if (VM_SHORT_OF(size) || object == nullptr) goto VM_HANDLER;
            const double value = isInt ? static_cast<double>(VM_Read<int32_t>(sp)) : VM_Read<double>(sp);
            const int32_t slot = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK);
            if (VM_IS_INSTANCE_BUILTIN(object, slot)) {
                if (slot >= BUILTIN_VARIABLE_CAPACITY ||
                    !BuiltInField_Store(g_VariableBuiltInFields[slot],
                                        reinterpret_cast<CInstance*>(const_cast<CManagedObject*>(object)),
                                        static_cast<float>(value)))
                    goto VM_HANDLER;
            } else {
                VM_SELF_MEMBER_CELL(cell, object, slot, VM_HANDLER)
                if (!HoldsNumberOrNothing(cell->kind)) goto VM_HANDLER;
                WriteReal(reinterpret_cast<uint8_t*>(cell), value);
            }
            sp += size;
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
// Whether CELL may take a raw value of TYPE from VM_STORE_RAW: it holds a number or nothing, or a
// text that a text replaces (released here, on the main thread, as the handler's assignment
// releases it).
#define VM_RAW_STORABLE(CELL, TYPE) \
    (HoldsNumberOrNothing((CELL)->kind) || ((TYPE) == VMT_STRING && onMainThread && (CELL)->kind == VALUE_STRING))
// The raw int64, bool or text on top (the second type of the store's word, TYPE) written into
// CELL (VM_RAW_STORABLE), as the value the handler makes of it: a bool as 0 or 1, the text's
// reference handed over (its slot left null, as the handler leaves it); then popped.
#define VM_STORE_RAW(CELL, TYPE, SIZE)                                    \
    {                                                                     \
        RefString* replaced_ = (CELL)->kind == VALUE_STRING ? (CELL)->str : nullptr; \
        RValue raw_{};                                                    \
        if ((TYPE) == VMT_LONG) {                                         \
            raw_.v64 = VM_Read<int64_t>(sp);                              \
            raw_.kind = VALUE_INT64;                                      \
        } else if ((TYPE) == VMT_BOOL) {                                  \
            raw_.val = VM_Read<int32_t>(sp) != 0 ? 1.0 : 0.0;             \
            raw_.kind = VALUE_BOOL;                                       \
        } else {                                                          \
            raw_.str = VM_Read<RefString*>(sp);                           \
            raw_.kind = VALUE_STRING;                                     \
            VM_Write<RefString*>(sp, nullptr);                            \
        }                                                                 \
        *(CELL) = raw_;                                                   \
        /* Out of line: the loop's registers are not spent on the rare release. */ \
        if (replaced_ != nullptr) [](RefString* s_) __attribute__((noinline)) { RefString_Release(s_); }(replaced_); \
        sp += (SIZE);                                                     \
        at += 8;                                                          \
        ++opAt;                                                           \
        VM_DISPATCH_HELD();                                               \
    }
        L_VMIN_POP_LOCAL_RAW: {
            // pop.v.l / .b / .s into a local holding a number, nothing or (for a text) a text.
            const uint32_t type = VMInstruction_SecondType(VM_Read<VMInstruction>(at));
            const ptrdiff_t size = type == VMT_BOOL ? 4 : 8;
            if (VM_SHORT_OF(size)) goto VM_HANDLER;
            VM_LOCAL_CELL(cell);
            if (!VM_RAW_STORABLE(cell, type)) goto VM_HANDLER;
            VM_STORE_RAW(cell, type, size)
        }
        L_VMIN_POP_SELF_RAW: {
            // A built-in of the instance is its setter's, through the handler.
            const uint32_t type = VMInstruction_SecondType(VM_Read<VMInstruction>(at));
            const ptrdiff_t size = type == VMT_BOOL ? 4 : 8;
            const CManagedObject* object = ctx->self;
            if (VM_SHORT_OF(size) || object == nullptr) goto VM_HANDLER;
            const int32_t slot = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK);
            if (VM_IS_INSTANCE_BUILTIN(object, slot)) goto VM_HANDLER;
            VM_SELF_MEMBER_CELL(cell, object, slot, VM_HANDLER)
            if (!VM_RAW_STORABLE(cell, type)) goto VM_HANDLER;
            VM_STORE_RAW(cell, type, size)
        }
#undef VM_STORE_RAW
#undef VM_RAW_STORABLE
        L_VMIN_PUSH_STATIC: {
            // A member of the running function's statics (made by the handler on first use),
            // copied as a member's read copies it; a static not made yet is the handler's.
            const CManagedObject* statics = ctx->code != nullptr ? ctx->code->statics : nullptr;
            VM_SELF_MEMBER_CELL(cell, statics, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER)
            VM_PUSH_CELL_COPY(cell, 8, 1)
        }
        L_VMIN_POP_STATIC: {
            // A number over a static holding one, as into a global: the static keeps its flags.
            if (VM_SHORT_OF(16) || !IsPlainKind(KindAt(sp))) goto VM_HANDLER;
            const CManagedObject* statics = ctx->code != nullptr ? ctx->code->statics : nullptr;
            VM_SELF_MEMBER_CELL(cell, statics, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK), VM_HANDLER)
            if (!IsPlainKind(cell->kind)) goto VM_HANDLER;
            std::memcpy(static_cast<void*>(cell), sp, 8);
            cell->kind = KindAt(sp);
            WriteUndefined(sp);
            sp += 16;
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_PUSH_GLOBAL: {
            const CManagedObject* global = GlobalObject;
            if (global == nullptr || global->slotCount == 0) goto VM_HANDLER;
            VM_GLOBAL_CELL(cell, global, static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK));
            // Copied as a local's value is (a grid or a list kept in a global); nothing there yet
            // is the handler's.
            if (cell == nullptr) goto VM_HANDLER;
            const uint32_t kind = cell->kind;
            if (__builtin_expect(!IsPlainKind(kind), 0) && kind != VALUE_OBJECT && kind != VALUE_STRING &&
                kind != VALUE_ARRAY)
                goto VM_HANDLER;
            sp -= 16;
            VM_COPY_SMALL_KIND(sp, cell, kind)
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
#undef VM_STORE_MEMBER
        L_VMIN_PUSH_ARG: {
            const int32_t number = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & 0xFF);
            if (number >= g_VMArgumentCount) goto VM_HANDLER;
            const RValue* cell = reinterpret_cast<const RValue*>(VM_ARGUMENT_BYTES(number));
            VM_PUSH_CELL_COPY(cell, 8, 1)
        }
        L_VMIN_ARG_TO_LOCAL: {
            // push.v arg #n; pop.v.v local x: the argument goes into x without passing the stack,
            // as an element goes into a local (VM_LoopArrays.h): a number over a number or nothing, a struct over
            // a local holding nothing to release; anything else is the two forms' one by one.
            const int32_t number = static_cast<int32_t>(VM_Read<uint32_t>(at + 4) & 0xFF);
            if (number >= g_VMArgumentCount) goto VM_SINGLE(PUSH_ARG);
            const RValue* argument = reinterpret_cast<const RValue*>(VM_ARGUMENT_BYTES(number));
            VM_LOCAL_CELL_AT(target, at + 12);
            const uint32_t kind = argument->kind;
            if (__builtin_expect((kind | target->kind) == VALUE_REAL, 1) || VM_PLAIN_OVER(kind, target->kind)) {
            } else if (kind == VALUE_OBJECT && onMainThread && argument->obj != nullptr &&
                       argument->obj->kind != OBJECT_KIND_PROPERTY && HoldsNothingToRelease(target)) {
                // A cell is a root of every collection step: no barrier.
            } else {
                goto VM_SINGLE(PUSH_ARG);
            }
            Move16(static_cast<void*>(target), static_cast<const void*>(argument));
            at += 16;
            opAt += 2;
            VM_DISPATCH_HELD();
        }
        L_VMIN_PUSH_BUILTIN_ARG: {
            // argumentN read as a built-in variable: the frame's argument N, read as PUSH_ARG
            // reads it (an argument that is not there is the handler's: it reads undefined).
            const uint32_t number = (VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK) -
                                    static_cast<uint32_t>(g_VMBuiltinArgumentBase);
            if (number >= static_cast<uint32_t>(g_VMArgumentCount)) goto VM_HANDLER;
            const RValue* cell = reinterpret_cast<const RValue*>(VM_ARGUMENT_BYTES(number));
            VM_PUSH_CELL_COPY(cell, 8, 1)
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
#undef VM_PUSH_CELL_COPY
#undef VM_TAKE_PUSHED_REFERENCE
// A plain number stored over the frame's argument NUMBER holding one, as the handlers store it;
// an argument the call did not pass, or any other value, is the handler's.
#define VM_POP_ARGUMENT(NUMBER)                                                                    \
    {                                                                                              \
        const uint32_t number = (NUMBER);                                                          \
        if (VM_SHORT_OF(16) || number >= static_cast<uint32_t>(g_VMArgumentCount)) goto VM_HANDLER; \
        RValue* cell = reinterpret_cast<RValue*>(VM_ARGUMENT_BYTES(number));                       \
        if (!VM_BOTH_PLAIN(KindAt(sp), cell->kind)) goto VM_HANDLER;                               \
        Move16(static_cast<void*>(cell), sp);                                                      \
        sp += 16;                                                                                  \
        at += 8;                                                                                   \
        ++opAt;                                                                                    \
        VM_DISPATCH_HELD();                                                                        \
    }
        L_VMIN_POP_ARG: VM_POP_ARGUMENT(VM_Read<uint32_t>(at + 4) & 0xFF)
        L_VMIN_POP_BUILTIN_ARG:
            VM_POP_ARGUMENT((VM_Read<uint32_t>(at + 4) & VMVAR_SLOT_MASK) - static_cast<uint32_t>(g_VMBuiltinArgumentBase))
#undef VM_POP_ARGUMENT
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
            // A real, or an id held as a reference to an instance (or a 32-bit int) as it lies.
            if (VM_SHORT_OF(16)) goto VM_HANDLER;
            int32_t v;
            if (const uint32_t kind = KindAt(sp); __builtin_expect(kind == VALUE_REAL, 1))
                v = TruncToInt32(VM_Read<double>(sp));
            else if (kind == VALUE_REF || kind == VALUE_INT32)
                v = VM_Read<int32_t>(sp);
            else
                goto VM_HANDLER;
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
#undef VM_IS_INSTANCE_BUILTIN
