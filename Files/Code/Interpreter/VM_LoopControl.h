// Part of the fast loop's body (RunStraight in VM_Exec.cpp), included inside that function where
// its variables, caches and labels are in scope: branches, and the entry and exit of "with" over
// a struct.
// Every form ends in one of the VM_DISPATCH macros (VM_LoopDispatch.h) or a jump to a label of
// the loop. No include guard: it is included once, in one place.

// The branches: every 4096th lets the handler pump the window's messages. TAKEN is the
// condition on the popped flag (b pops none).
#define VM_BRANCH(POPS, TAKEN)                                                    \
    {                                                                             \
        VM_COUNT_BRANCH(goto VM_HANDLER);                                         \
        const int32_t flag = (POPS) ? VM_Read<int32_t>(sp) : 0;                   \
        (void)flag;                                                               \
        if (POPS) sp += 4;                                                        \
        if (TAKEN) {                                                              \
            at += VM_BRANCH_BYTES(at);                                            \
            opAt = VM_FORM_AT(at);                                                \
        } else {                                                                  \
            at += 4;                                                              \
            ++opAt;                                                               \
        }                                                                         \
        /* b moves nothing: the window check before it still holds. */            \
        if (POPS) VM_DISPATCH_UP();                                               \
        VM_DISPATCH_HELD();                                                       \
    }
        L_VMIN_B: VM_BRANCH(false, true)
        L_VMIN_BT: VM_BRANCH(true, flag != 0)
        L_VMIN_BF: VM_BRANCH(true, flag == 0)
#undef VM_BRANCH
        L_VMIN_PUSHENV_STRUCT: {
            // The struct leaves the stack; self and other are saved in a chain frame with no
            // instance pending (self, other, 0 from the bottom), and the struct becomes self.
            if (VM_SHORT_OF(16) || KindAt(sp) != VALUE_OBJECT) goto VM_HANDLER;
            CManagedObject* object = VM_Read<CManagedObject*>(sp + offsetof(RValue, obj));
            if (object == nullptr) goto VM_HANDLER;
            VM_Write<uint64_t>(sp + 8, reinterpret_cast<uintptr_t>(ctx->self));
            VM_Write<uint64_t>(sp, reinterpret_cast<uintptr_t>(ctx->other));
            sp -= 8;
            VM_Write<uint64_t>(sp, 0);
            ctx->other = ctx->self;
            ctx->self = object;
            at += 4;
            ++opAt;
            // Net, a push of 8 bytes under a value the frame was found to hold.
            VM_DISPATCH_DOWN();
        }
        L_VMIN_POPENV: {
            // A chain frame with nothing pending ends: self and other come back.
            if (VM_SHORT_OF(24) || VM_Read<int64_t>(sp) != 0) goto VM_HANDLER;
            ctx->other = reinterpret_cast<CManagedObject*>(static_cast<uintptr_t>(VM_Read<uint64_t>(sp + 8)));
            ctx->self = reinterpret_cast<CManagedObject*>(static_cast<uintptr_t>(VM_Read<uint64_t>(sp + 16)));
            sp += 24;
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_DUP_W4:
            if (VM_SHORT_OF(4)) goto VM_HANDLER;
            VM_Write<uint32_t>(sp - 4, VM_Read<uint32_t>(sp));
            sp -= 4;
            at += 4;
            ++opAt;
            VM_DISPATCH_DOWN();
        L_VMIN_DUP_V:
            // A number or an object takes no reference: the copy is its 16 bytes. Anything else
            // is copied as the handler copies it.
            if (VM_SHORT_OF(16)) goto VM_HANDLER;
            if (__builtin_expect(IsPlainKind(KindAt(sp)), 1)) {
                Move16(sp - 16, sp);
            } else if (KindAt(sp) == VALUE_OBJECT) {
                PushCopy(sp - 16, reinterpret_cast<const RValue*>(sp), onMainThread);
            } else {
                const RValue source = VM_Read<RValue>(sp);
                RValue copy;
                RValue_Copy(&copy, &source);
                VM_Write(sp - 16, copy);
            }
            sp -= 16;
            at += 4;
            ++opAt;
            VM_DISPATCH_DOWN();
        L_VMIN_DUP_W8:
            if (VM_SHORT_OF(8)) goto VM_HANDLER;
            VM_Write<uint64_t>(sp - 8, VM_Read<uint64_t>(sp));
            sp -= 8;
            at += 4;
            ++opAt;
            VM_DISPATCH_DOWN();
        L_VMIN_POPZ_V: {
            // A dropped number or object holds no reference to give back (the handler reports
            // an unset value and releases strings and arrays); an object's slot is cleared as
            // the handler clears it, so that nothing below the stack keeps it.
            if (VM_SHORT_OF(16)) goto VM_HANDLER;
            const uint32_t kind = KindAt(sp);
            if (!IsPlainKind(kind)) {
                if (kind != VALUE_OBJECT) goto VM_HANDLER;
                WriteUndefined(sp);
            }
            sp += 16;
            at += 4;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_POPZ_W4:
            sp += 4;
            at += 4;
            ++opAt;
            VM_DISPATCH_UP();
        L_VMIN_POPZ_W8:
            sp += 8;
            at += 4;
            ++opAt;
            VM_DISPATCH_UP();
