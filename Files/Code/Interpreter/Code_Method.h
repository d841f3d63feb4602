// Method objects: calling them from native code, the prototype they share, the statics struct of
// a function, and the method value a cell can be turned into.
#pragma once

#include <cstdint>

#include "Files/Code/Values/Code_ValueModel.h"

struct RValue;
class CManagedObject;
class CMethodObject;
class CScript;

// Calls the method with self and other (a bound self replaces self); 0 when done, 2 when a
// game-code exception is being thrown. A method without any entry does nothing.
int Method_Call(CManagedObject* self, CManagedObject* other, RValue* result, CMethodObject* method,
                int argumentCount, RValue* arguments);
// The arguments a script method's code gets at the least: its declared "length" when that is a
// count the call may pad to, else 0. Callers that call one method many times read it once.
int32_t Method_GetDeclaredCount(const CMethodObject* method);
class CCode;
// Runs the code of a script method (code is its script's) with self and other as given (the
// bound self already chosen) and the arguments as they stand, padded by the caller to the
// declared count: Method_Call past its choices, for callers that made them once.
void Method_RunCode(CMethodObject* method, CCode* code, CManagedObject* self, CManagedObject* other, RValue* result,
                    int32_t argumentCount, RValue* arguments);
// The same for code that does not read its arguments as an object, with the arguments copied as
// VM_ExecuteCodeCopying copies them.
void Method_RunCodeCopying(CMethodObject* method, CCode* code, CManagedObject* self, CManagedObject* other,
                           RValue* result, int32_t argumentCount, RValue* const* arguments, int32_t given);
// 1 when the value is no method object; otherwise Method_Call with object as self and other.
int Method_CallWithSelf(CManagedObject* object, RValue* result, const RValue* value, int argumentCount,
                        RValue* arguments);
// The same test, then Method_Call with the given self and other.
int Method_CallIfCallable(CManagedObject* self, CManagedObject* other, RValue* result, const RValue* value,
                          int argumentCount, RValue* arguments);

// The method's "length" member (the arguments it declares) when it holds a number; else -1.
double Method_GetLength(const CMethodObject* method);
// The values bound in front of the arguments ("[[BoundArgs]]"): their count, and the first in
// *values (contiguous). 0 when the method binds none.
int32_t Method_GetBoundArgs(const CMethodObject* method, const RValue** values);

// Makes the prototype shared by all method objects (Method_GetPrototype), once per process.
CManagedObject* Method_CreatePrototype();

// A new statics struct: plain, prototype the Object prototype, class "[[Method]]" until its owner
// renames it; held by the object container when there is one.
CManagedObject* CreateStaticsStruct();
// The value's kind becomes VALUE_OBJECT holding a new, empty method object. The flags word is
// kept and nothing is freed, so the cell must hold nothing counted.
void RValue_MakeMethodObject(RValue* value);

// A new method object running the script: class "method", the script's name and statics struct
// (the prototype of what `new` makes with it), the constructor flag of a constructor script, and
// bound to target when there is one.
CMethodObject* Method_CreateForScript(CScript* script, CManagedObject* target);
// The same method stored into result (whose old value is released), as method() returns it.
void Method_SetForScript(RValue* result, CScript* script, CManagedObject* target);
// The same when the method is all it makes (the method prototype and the script's statics are
// there already) on the main thread; otherwise false, with nothing done. Result must hold
// nothing counted: it is overwritten, not released.
bool Method_SetForScriptAlone(RValue* result, CScript* script, CManagedObject* target);
