#include "Files/Code/Code_Method.h"

#include "Files/Base/Console.h"
#include "Files/Code/Code_Object.h"

namespace {
CManagedObject* s_methodPrototype = nullptr;
// Native entry with the built-in calling convention.
using NativeEntry = void (*)(RValue* result, CManagedObject* self, CManagedObject* other, int argumentCount,
                             RValue* arguments);
}  // namespace

int Method_Call(CManagedObject* self, CManagedObject* other, RValue* result, CMethodObject* method,
                int argumentCount, RValue* arguments) {
    if (!method) return 0;
    if (method->boundSelf.kind == VALUE_OBJECT && method->boundSelf.obj) self = method->boundSelf.obj;
    // Script functions run on the virtual machine, which is not part of the runner yet.
    if (method->native) {
        reinterpret_cast<NativeEntry>(method->native)(result, self, other, argumentCount, arguments);
        return 0;
    }
    MainLogConsole.Output("Method_Call: no callable entry\n");
    return 0;
}

CManagedObject* Method_GetPrototype() { return s_methodPrototype; }
void Method_SetPrototype(CManagedObject* prototype) { s_methodPrototype = prototype; }
