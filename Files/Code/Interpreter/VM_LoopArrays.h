// Part of the fast loop's body (RunStraight in VM_Exec.cpp), included inside that function after
// VM_LoopVariables.h, whose element macros it uses: the element writes of 2-D arrays (arrays of
// rows). grid[i][j] = v is a push of the row for writing (an element reference to it, not the
// row itself) and popaf of the value into it; the forms do the two for the usual case, a row
// that is there and a number stored over a number, and leave the rest to the handlers.
// No include guard: it is included once, in one place.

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
