// Part of the fast loop's body (RunStraight in VM_Exec.cpp), included inside that function where
// its variables, caches and labels are in scope: script and method calls and returns made in the
// loop, and the calls of built-ins straight to their entries.
// Every form ends in one of the VM_DISPATCH macros or jumps to a label of this file or to a shared
// target (VM_LoopDispatch.h). No include guard: it is included once, in one place.

// Goes on in the frame that a call or return form just made current (frame is its marker) at
// offset TO, instruction number INSTRUCTION: its tables are those of the buffer `entered`, and
// the stack block is the same. Each form has its own copy, so that each has its own dispatch
// jump: the one after a call always goes to the callee's start, the one after a return to the
// places that call.
#define VM_ENTERED(TO, INSTRUCTION)                       \
    do {                                                  \
        bytecode = entered->bytecode;                     \
        inlineOps = entered->inlineOps;                   \
        offsets = entered->offsets;                       \
        window = static_cast<uintptr_t>(frame - low);     \
        at = bytecode + (TO);                             \
        opAt = inlineOps + (INSTRUCTION);                 \
        /* The call made sure of room for the marker: */  \
        /* sp, the new frame's start, is in its window. */ \
        VM_DISPATCH_HELD();                               \
    } while (0)
// VM_ENTERED after a return from the frame OLD, into its caller's code and local cells. (The
// frame returned to is never null: the loop returns only from nested frames.)
#define VM_RETURNED(BACK, OLD)                                                          \
    do {                                                                                \
        localBase = ctx->localBase;                                                     \
        bytecode = entered->bytecode;                                                   \
        inlineOps = entered->inlineOps;                                                 \
        offsets = entered->offsets;                                                     \
        window = static_cast<uintptr_t>(frame - low);                                   \
        at = bytecode + (BACK).pc;                                                      \
        /* A frame that the loop entered took its arguments from inside the caller's */ \
        /* window, and had room for its marker below them: the value returned in their */ \
        /* place is inside the window too. */                                           \
        if (__builtin_expect((BACK).instruction >= 0, 1)) {                             \
            opAt = inlineOps + (BACK).instruction;                                      \
            VM_DISPATCH_HELD();                                                         \
        }                                                                               \
        opAt = inlineOps + offsets[(BACK).pc >> 2];                                     \
        VM_DISPATCH();                                                                  \
    } while (0)
        L_VMIN_CALL_SCRIPT: {
            // A script call that needs nothing but the new frame's marker (and undefined for the
            // arguments its script declares beyond those given): the callee can be entered
            // directly and the stack has room. Anything else (and every error) is the handler's.
            const int32_t n = static_cast<int32_t>(VMInstruction_ImmediateU(VM_Read<VMInstruction>(at)));
            if (g_VMTrace || g_ProfilerActive || frame - sp < 16 * static_cast<ptrdiff_t>(n)) goto callChecked;
            // Script_Get, without the call.
            const uint32_t index = static_cast<uint32_t>(VM_Read<int32_t>(at + 4) - VM_SCRIPT_ID_BASE);
            // (The script table is there whenever it counts any script.)
            if (index >= static_cast<uint32_t>(Script_Main_number)) goto callChecked;
            const CScript* script = Script_Main_items[index];
            if (script == nullptr || script->code == nullptr) goto callChecked;
            CCode* code = script->code;
            VMBuffer* buffer = code->directBuffer;
            if (__builtin_expect(buffer == nullptr, 0) && (buffer = MarkDirectEntry(code)) == nullptr) goto callChecked;
            // (A constructor never has the mark.)
            int32_t count = n;
            if (__builtin_expect(code->argumentCount > n, 0)) {
                count = code->argumentCount;
                if (sp - low < static_cast<ptrdiff_t>(VM_FRAME_ENTRY_ROOM) + 16 * static_cast<ptrdiff_t>(count - n))
                    goto callChecked;
                sp = PadArgumentsBelow(sp, n, count);
            } else if (sp - low < static_cast<ptrdiff_t>(VM_FRAME_ENTRY_ROOM)) {
                goto callChecked;
            }
            sp = EnterFrameAt<true>(ctx, frame, code, buffer, sp, count, nullptr, ctx->self,
                                    FrameReturn{static_cast<int32_t>(at - bytecode) + 8, static_cast<int32_t>(opAt - inlineOps) + 1},
                                    &calls.owner);
            entered = buffer;
            frame = sp;
            localBase = ctx->localBase;
            // The start is read once the frame is made: read before, it is kept on the native
            // stack across the entry (the code's address is live anyway, as the context's code).
            VM_ENTERED(code->startOffset, code->directStart);
        }
        L_VMIN_CALL_NEW: {
            // new of a script constructor: the object is made and bound as the built-in makes
            // it, and the constructor's frame is entered in the loop with it as self and the
            // caller's self as other; its return leaves the object as the call's result.
            // Anything else (and every error) is the built-in's.
            const int32_t n = static_cast<int32_t>(VMInstruction_ImmediateU(VM_Read<VMInstruction>(at)));
            if (g_VMTrace || g_ProfilerActive || n < 1 || frame - sp < 16 * static_cast<ptrdiff_t>(n) ||
                sp - low < static_cast<ptrdiff_t>(VM_FRAME_ENTRY_ROOM))
                goto callChecked;
            CMethodObject* method;
            const RValue callee = VM_Read<RValue>(sp);
            CCode* code = JS_KeptConstructor(&callee, &method);
            if (code == nullptr && (code = JS_EnterableConstructor(&callee, n - 1, &method)) == nullptr) goto callChecked;
            // Arguments the constructor declares beyond those given read as undefined: they
            // go on top, the given ones move down (the call's result slot stays where it is).
            const int32_t count = std::max(code->argumentCount, n - 1);
            const ptrdiff_t padding = 16 * static_cast<ptrdiff_t>(count - (n - 1));
            if (sp - low < static_cast<ptrdiff_t>(VM_FRAME_ENTRY_ROOM) + padding) goto callChecked;
            CManagedObject* const callerSelf = ctx->self;
            CManagedObject* const object = JS_StartConstruct(method);
            VMBuffer* const buffer = code->buffer;
            const int32_t start = code->startOffset;
            // The constructor (an object or a reference: nothing to release) leaves the stack;
            // the frame's marker takes its slot.
            uint8_t* arguments = sp + 16;
            if (__builtin_expect(padding != 0, 0)) arguments = PadArgumentsBelow(arguments, n - 1, count);
            // Argument-scope reads of the constructor follow its locals' link to the bound value.
            sp = EnterFrame(ctx, code, buffer, arguments, count, nullptr, object,
                            FrameReturn{static_cast<int32_t>(at - bytecode) + 8, static_cast<int32_t>(opAt - inlineOps) + 1},
                            &method->boundValue);
            VM_Write<CManagedObject*>(sp + offsetof(VMFrameMarker, constructed), object);
            // As long as the constructor runs, the object is the context stack's top (the
            // owner of what is copied without one), as under the built-in.
            PushContextStack(object);
            ctx->other = callerSelf;
            entered = buffer;
            frame = sp;
            // Members and the memo go as after the built-in's call, which this form stands for
            // (making the object runs code outside the loop). The local cells are the frame
            // change's business alone, as for any call: nothing here touches a Locals struct
            // but the callee's own.
            VM_FORGET_MEMBERS();
            localBase = ctx->localBase;
            VM_ENTERED(start, buffer->offsets[start >> 2]);
        }
// A return that the loop runs itself: a nested frame with a sound marker; the rest is the handler's,
// and so is every return while the profiler measures (its exit closes the frame's scope). (The
// bottom marker of a context, and only that one, has no caller's buffer.)
#define VM_CAN_RETURN()                                                                         \
    (!g_ProfilerActive && VM_GetMarkerMagic(frame) == VM_FRAME_MAGIC &&                         \
     VM_Read<VMBuffer*>(frame + offsetof(VMFrameMarker, callerBuffer)) != nullptr)
// The frame that the run started with (its marker sound, no frame above it): a return from it
// ends the run.
#define VM_ENDS_RUN() (VM_GetMarkerMagic(frame) == VM_FRAME_MAGIC && ctx->nestedFrames <= 0)
// The return of the current frame, with the value returned in the halves that LOAD sets in
// valueLow and valueHigh (from the frame's old place, OLD: the exit leaves what lay below its
// marker as it was). What the frame still holds above sp (a "with" frame, leftovers) goes with
// it, and so does its own Locals struct, as in the handler. The value and the constructed
// object are read once the frame is left: held across the exit's calls they would be kept on
// the native stack.
#define VM_RETURN(OLD, LOAD)                                                            \
    do {                                                                                \
        uint8_t* const OLD = frame;                                                     \
        entered = VM_Read<VMBuffer*>(OLD + offsetof(VMFrameMarker, callerBuffer));      \
        FrameReturn back_;                                                              \
        sp = LeaveFrame(ctx, OLD, true, &back_, &frame, &calls.owner) - 16;         \
        /* Read before the result is written: the result slot of a call with no */     \
        /* arguments is the marker's last field. */                                     \
        CManagedObject* const constructed_ = ConstructedBy(OLD);                        \
        uint64_t valueLow, valueHigh;                                                   \
        LOAD;                                                                           \
        std::memcpy(sp, &valueLow, 8);                                                  \
        std::memcpy(sp + 8, &valueHigh, 8);                                             \
        if (__builtin_expect(constructed_ != nullptr, 0)) {                             \
            PopContextStack();                                                          \
            ReplaceByConstructed(sp, constructed_);                                     \
        }                                                                               \
        VM_RETURNED(back_, OLD);                                                         \
    } while (0)
        L_VMIN_RET_V: {
            // A frame that holds more than its result leaves the rest to the handler to release.
            if (frame - sp != 16) goto VM_HANDLER;
            if (!VM_CAN_RETURN()) {
                // The run's own frame: its result stays where it lies.
                if (VM_ENDS_RUN()) goto endRun;
                goto VM_HANDLER;
            }
        returnValue:
            // In halves: the value was most likely just written that way. It lies just below
            // the old marker. (The barrier hides that the halves are neighbours: the two loads
            // would be merged back into one 16-byte load, which waits for both stores.)
            VM_RETURN(left, {
                const uint8_t* value_ = left - 16;
                std::memcpy(&valueLow, value_, 8);
                asm("" : "+r"(value_));
                std::memcpy(&valueHigh, value_ + 8, 8);
            });
        }
        L_VMIN_EXIT: {
            // exit.i of a nested frame that holds nothing more: its caller receives undefined
            // (or the object, from a constructor that `new` entered).
            if (frame != sp) goto VM_HANDLER;
            if (!VM_CAN_RETURN()) {
                // The run's own frame, which gives no result.
                if (VM_ENDS_RUN()) goto endRun;
                goto VM_HANDLER;
            }
            // The value returned goes where a ret.v finds its own (the frame's stack has the
            // margin below it), and the return is that one's: one copy of the frame exit.
            sp -= 16;
            WriteUndefined(sp);
            goto returnValue;
        }
#undef VM_RETURN
#undef VM_CAN_RETURN
#undef VM_ENDS_RUN
    callChecked:
        // The dispatch's test of the stack, for a call form that went on to the handler without it.
        if (__builtin_expect(static_cast<uintptr_t>(sp - low) > window, 0)) goto VM_LEAVE;
        goto VM_HANDLER;
    endRun:
        // The return from the frame that the run started with, holding nothing but what it
        // returns: the run's code ends, as the return's handler ends it, with no call of it.
        if (ctx->inlineOps != inlineOps) InstallFrameState(ctx);
        at = bytecode + ctx->codeLength;
        opAt = inlineOps + offsets[ctx->codeLength >> 2];
        goto VM_LEAVE;
        L_VMIN_CALL_VALUE: {
            // callee on top, then "this", then the arguments; a callee that the call can enter
            // directly, a self that the call knows without a look-up and a stack with room.
            // Anything else (and every error) is the handler's.
            const VMInstruction word = VM_Read<VMInstruction>(at);
            const int32_t n = static_cast<int32_t>(VMInstruction_ImmediateU(word));
            if (g_ProfilerActive || frame - sp < 32 + 16 * static_cast<ptrdiff_t>(n) || KindAt(sp) != VALUE_OBJECT)
                goto VM_HANDLER;
            callMethod = static_cast<CMethodObject*>(VM_Read<CManagedObject*>(sp + offsetof(RValue, obj)));
            VM_METHOD_CODE(n);
            if (callCode == nullptr ||
                sp + 32 - ctx->stackBlock < static_cast<ptrdiff_t>(VM_FRAME_ENTRY_ROOM + kStackMargin))
                goto VM_HANDLER;
            CManagedObject* const self = MethodCallSelf(callMethod, sp + 16, ctx->self);
            if (self == nullptr) goto VM_HANDLER;
            // The callee (an object: nothing to release) leaves the stack, and so does "this"
            // (the self replaces it); the frame's marker takes their slots. An object or a number,
            // the usual "this", has nothing to let go of: only a string, an array or a pointer
            // (under a bound method) calls out to be freed.
            if (RValue_MayRelease(KindAt(sp + 16))) {
                RValue thisValue = VM_Read<RValue>(sp + 16);
                FreeOutOfLine(&thisValue);
            }
            sp += 32;
            callNextPc = static_cast<int32_t>(at - bytecode) + VMInstruction_LengthOfWord(word);
            // The arguments at sp, the method and its code found by the form.
            CCode* code = callCode;
            VMBuffer* buffer = code->directBuffer;
            // Argument-scope reads of the callee follow its locals' link to the bound value.
            sp = EnterFrameAt<true>(ctx, frame, code, buffer, sp, n, nullptr, self,
                                    FrameReturn{callNextPc, offsets[callNextPc >> 2]}, &calls.owner,
                                    &callMethod->boundValue);
            entered = buffer;
            frame = sp;
            localBase = ctx->localBase;
            bytecode = buffer->bytecode;
            inlineOps = buffer->inlineOps;
            offsets = buffer->offsets;
            window = static_cast<uintptr_t>(frame - low);
            // (The start is read once the frame is made, as for a script call.)
            at = bytecode + code->startOffset;
            opAt = inlineOps + code->directStart;
            VM_DISPATCH();
        }
        L_VMIN_CALL_PURE1: {
            // The answer of a maths built-in, array_length, string_length or ord for an argument
            // its evaluator takes, without the call: nothing is run, reported or made. Anything
            // else, or an id that now names another entry, is called as a plain built-in.
            const uint32_t id = VM_Read<uint32_t>(at + 4);
            // (The form is made only for an id with a record, and a record stays the entry's
            // own: VM_ForgetBuiltinAnswers.)
            assert(id < g_VMPureBuiltinCount);
            // (The profiler counts the call: it takes the call's way.)
            if (VM_SHORT_OF(16) || g_ProfilerActive) goto pure_call;
            {
                const auto evaluate = g_VMPureBuiltins[id].pure;
                // The argument is read where it lies: a copy would be a 16-byte load of a value
                // most likely just written in halves. One off an 8-byte position is copied.
                RValue* argument = reinterpret_cast<RValue*>(sp);
                // Room for the copy, which writes it whole: a declared value's default would be
                // stored on every call.
                alignas(RValue) unsigned char aligned[sizeof(RValue)];
                if (__builtin_expect((reinterpret_cast<uintptr_t>(sp) & 7u) != 0, 0)) {
                    RValue_CopyBits(aligned, sp);
                    argument = reinterpret_cast<RValue*>(aligned);
                }
                double value;
                if (!evaluate(*argument, &value)) goto pure_call;
                if (argument->kind == VALUE_ARRAY || argument->kind == VALUE_STRING) FreeOutOfLine(argument);
                WriteReal(sp, value);
            }
            at += 8;
            ++opAt;
            // (sp is where the last dispatch found it.)
            VM_DISPATCH_HELD();
        }
        L_VMIN_CALL_QUICK: {
            // A built-in that answers the call itself, without its frame, when it can do so
            // with nothing run, reported or taken out, and nothing made but its result: what
            // the loop found is all still there, as after an inline form. Anything else, or an id that now names another
            // entry, is the general call's.
            const uint32_t id = VM_Read<uint32_t>(at + 4);
            const uint32_t n = VMInstruction_ImmediateU(VM_Read<VMInstruction>(at));
            const ptrdiff_t bytes = 16 * static_cast<ptrdiff_t>(n);
            // (The form is made only for an id with a record, and a record stays the entry's
            // own: VM_ForgetBuiltinAnswers.)
            assert(id < g_VMPureBuiltinCount);
            const auto quick = g_VMPureBuiltins[id].quick;
            if (VM_SHORT_OF(bytes) || g_ProfilerActive || (reinterpret_cast<uintptr_t>(sp) & 7u) != 0 ||
                !quick(reinterpret_cast<RValue*>(sp), static_cast<int32_t>(n), ctx->self))
                goto quick_call;
            // The result is in the last argument's place, inside the frame: sp stays in the window.
            sp += bytes - 16;
            at += 8;
            ++opAt;
            VM_DISPATCH_HELD();
        }
        L_VMIN_CALL_BUILTIN:
        L_VMIN_CALL_BUILTIN_LEAN:
        pure_call:
        quick_call:
        L_VMIN_CALL_BUILTIN_PLAIN: {
            // A built-in called by its id: its entry is called from here, as the handler calls
            // it, without the handler's table or a frame of the handler's own. A stack short of
            // the arguments is the handler's to report.
            const VMInstruction word = VM_Read<VMInstruction>(at);
            const int32_t n = static_cast<int32_t>(VMInstruction_ImmediateU(word));
            if (frame - sp < 16 * static_cast<ptrdiff_t>(n)) goto VM_HANDLER;
            if (__builtin_expect(ctx->inlineOps != inlineOps, 0)) InstallFrameState(ctx);
            const int32_t pc = static_cast<int32_t>(at - bytecode);
            ctx->currentPc = pc;
            ctx->currentSp = sp;
            // These forms are made only from a call carrying the built-in's id as its operand.
            assert(VMInstruction_LengthOfWord(word) == 8);
            callNextPc = pc + 8;
            ctx->pc = callNextPc;
            // (Read before the call: what another built-in runs may re-prepare this code.)
            const VMInlineOp form = static_cast<VMInlineOp>(*opAt);
            const int32_t id = VM_Read<int32_t>(at + 4);
            const bool general = form == VMIN_CALL_BUILTIN || form == VMIN_CALL_QUICK;
            // The kinds serve twice: a lean call with nothing that holds a count has nothing to
            // release after it, and a struct's conversion to a number or a text may run its
            // code, and so may an array's (which converts its items): those take the general
            // call for the built-ins that convert their arguments.
            const uint64_t kinds = general ? 0 : VM_KindsOf(sp, n);
            constexpr uint64_t kConverted = (uint64_t{1} << VALUE_OBJECT) | (uint64_t{1} << VALUE_ARRAY);
            if (general || (form != VMIN_CALL_BUILTIN_LEAN && (kinds & kConverted) != 0)) {
                sp = VM_CallBuiltinById(ctx, id, sp, n);
                goto VM_HANDLED;
            }
            const uintptr_t top = VM_CallLeanBuiltinById(ctx, id, sp, n, kinds);
            // A built-in that runs no game code and adds, drops or frees no member of anything
            // that existed before it (nor sets the array owner): the cells, the memo and the
            // owner found before it are still good, as after an inline form. A call that ended
            // otherwise (an exception, its own error caught in this context, or the general
            // call's way) says so, and needs what the handler's way does.
            if (__builtin_expect((top & VM_LEAN_CALL_UNUSUAL) != 0, 0)) {
                sp = reinterpret_cast<uint8_t*>(top & ~VM_LEAN_CALL_UNUSUAL);
                goto VM_HANDLED;
            }
            sp = reinterpret_cast<uint8_t*>(top);
            assert(ctx->pc == callNextPc && ctx->frameMarker == frame && !g_VMException.unwinding);
            at += 8;
            ++opAt;
            VM_DISPATCH();
        }
