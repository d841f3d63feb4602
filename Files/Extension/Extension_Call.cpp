#include "Files/Extension/Extension_Call.h"

#include <array>
#include <climits>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Extension/Extension_Library.h"
#include "Files/Extension/Extension_Main.h"

class CInstance;

namespace {

// ---- Call shapes ----
//
// A plain entry is called through a function pointer of its exact C type, so that the platform's
// calling convention places each double and each text pointer where the library expects it. Up to
// 4 arguments may mix doubles and texts (bit i of the mask: argument i is a text); 5 to 16 are all
// doubles. The result is a double or a text pointer.

union NativeResult {
    double real;
    const char* text;
};
using ShapeFn = void (*)(void* entry, const double* reals, const char* const* texts, NativeResult* out);

template <unsigned Mask, size_t I>
using ArgumentType = std::conditional_t<((Mask >> I) & 1u) != 0, const char*, double>;

template <unsigned Mask, size_t I>
ArgumentType<Mask, I> Argument(const double* reals, const char* const* texts) {
    if constexpr (((Mask >> I) & 1u) != 0)
        return texts[I];
    else
        return reals[I];
}

template <bool Text, unsigned Mask, size_t... I>
void CallShape(void* entry, [[maybe_unused]] const double* reals, [[maybe_unused]] const char* const* texts,
               NativeResult* out) {
    using Result = std::conditional_t<Text, const char*, double>;
    using Entry = Result (*)(ArgumentType<Mask, I>...);
    const Result r = reinterpret_cast<Entry>(entry)(Argument<Mask, I>(reals, texts)...);
    if constexpr (Text)
        out->text = r;
    else
        out->real = r;
}

template <bool Text, unsigned Mask, size_t... I>
constexpr ShapeFn ShapeOf(std::index_sequence<I...>) {
    return &CallShape<Text, Mask, I...>;
}

// Shape k of the table: k < 31 are the 31 mixed patterns of 0 to 4 arguments (n arguments start
// at 2^n - 1, the mask added), then the all-double shapes of 5 to 16 arguments.
constexpr size_t kMixedShapes = 31;
constexpr size_t kShapes = kMixedShapes + 12;

template <bool Text, size_t K>
constexpr ShapeFn ShapeAt() {
    if constexpr (K < kMixedShapes) {
        constexpr size_t n = K < 1 ? 0 : K < 3 ? 1 : K < 7 ? 2 : K < 15 ? 3 : 4;
        constexpr unsigned mask = static_cast<unsigned>(K - ((size_t{1} << n) - 1));
        return ShapeOf<Text, mask>(std::make_index_sequence<n>{});
    } else {
        return ShapeOf<Text, 0>(std::make_index_sequence<K - kMixedShapes + 5>{});
    }
}

template <bool Text, size_t... K>
constexpr std::array<ShapeFn, kShapes> ShapeTable(std::index_sequence<K...>) {
    return {ShapeAt<Text, K>()...};
}

constexpr std::array<ShapeFn, kShapes> kRealShapes = ShapeTable<false>(std::make_index_sequence<kShapes>{});
constexpr std::array<ShapeFn, kShapes> kTextShapes = ShapeTable<true>(std::make_index_sequence<kShapes>{});

size_t ShapeIndex(const DLLFunction& f) {
    const int32_t n = f.argumentCount;
    if (n > 4) return kMixedShapes + static_cast<size_t>(n - 5);
    unsigned mask = 0;
    for (int32_t i = 0; i < n; ++i)
        if (f.argumentFlags[static_cast<size_t>(i)] == 1) mask |= 1u << i;
    return ((size_t{1} << n) - 1) + mask;
}

bool PassedAsNumber(uint32_t kind) {
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
           kind == VALUE_REF;
}

void CallPlain(const DLLFunction& f, int32_t argumentCount, RValue* arguments, RValue* result) {
    // Only the slots of the arguments are filled: a shape passes exactly that many.
    double reals[kExtensionMaxArguments];
    const char* texts[kExtensionMaxArguments];
    for (int32_t i = 0; i < argumentCount; ++i) {
        const RValue& a = arguments[i];
        const uint32_t kind = a.kind & RVALUE_KIND_MASK;
        reals[i] = kind == VALUE_REAL ? a.val : PassedAsNumber(kind) ? RValue_ToReal(&a) : 0.0;
        texts[i] = kind == VALUE_PTR ? static_cast<const char*>(a.ptr) : kind == VALUE_STRING ? RValue_GetText(&a) : nullptr;
    }
    if (!Extension_GetRunFlags().callsEnabled) {
        RValue_SetReal(result, 0.0);
        return;
    }
    const bool text = f.returnsString != 0;
    const ShapeFn shape = (text ? kTextShapes : kRealShapes)[ShapeIndex(f)];
    NativeResult out{};
    ExtensionNativeScope scope(arguments, argumentCount);
    scope.Call([&] { shape(f.entry, reals, texts, &out); });
    if (text) {
        // The library keeps its text: the value takes a copy at once.
        RValue_SetString(result, out.text != nullptr ? out.text : "");
    } else {
        RValue_SetReal(result, out.real);
    }
    scope.RaiseKept();
}

thread_local ExtensionNativeScope* t_scope = nullptr;

}  // namespace

// ---- Calls ----

void Extension_CallDLL(CManagedObject* self, CManagedObject* other, int32_t index, int32_t argumentCount,
                       RValue* arguments, RValue* result) {
    const DLLFunction* f = DLL_GetFunction(index);
    if (f == nullptr || f->module == nullptr || f->entry == nullptr) {
        RValue_SetReal(result, 0.0);
        return;
    }
    if (f->callKind == 2) {
        using BuiltinEntry = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
        RValue_SetReal(result, 0.0);
        ExtensionNativeScope scope(arguments, argumentCount);
        scope.Call([&] {
            reinterpret_cast<BuiltinEntry>(f->entry)(*result, reinterpret_cast<CInstance*>(self),
                                                     reinterpret_cast<CInstance*>(other), argumentCount, arguments);
        });
        scope.RaiseKept();
        return;
    }
    if (argumentCount != f->argumentCount || argumentCount < 0 || argumentCount > kExtensionMaxArguments) {
        RValue_SetReal(result, 0.0);
        MainLogConsole.Output("Extension function %s takes %d arguments, called with %d: not called\n",
                              f->entryName.c_str(), f->argumentCount, argumentCount);
        return;
    }
    // The result is set once the entry has returned (the real 0 under "-ext").
    CallPlain(*f, argumentCount, arguments, result);
}

// ---- Errors raised while library code runs ----

ExtensionNativeScope::ExtensionNativeScope(RValue* arguments, int32_t argumentCount)
    : m_outer(t_scope), m_arguments(arguments), m_count(argumentCount) {
    t_scope = this;
}

ExtensionNativeScope::~ExtensionNativeScope() { t_scope = m_outer; }

void ExtensionNativeScope::RaiseNow() {
    std::exception_ptr kept = std::move(m_kept);
    m_kept = nullptr;
    t_scope = m_outer;
    try {
        std::rethrow_exception(kept);
    } catch (const XQQELException&) {
        throw;
    } catch (const std::exception& e) {
        ReportRuntimeError("An extension function raised an exception: %s", e.what());
    } catch (...) {
        ReportRuntimeError("An extension function raised an exception");
    }
}

void ExtensionNativeScope::LogKept(const char* what) {
    if (!m_kept) return;
    std::exception_ptr kept = std::move(m_kept);
    m_kept = nullptr;
    try {
        std::rethrow_exception(kept);
    } catch (const XQQELException& e) {
        const char* text = XQQELException_GetLongMessage(&e.Value());
        MainLogConsole.Output("Extension: %s raised an error: %s\n", what, text != nullptr ? text : "");
    } catch (const std::exception& e) {
        MainLogConsole.Output("Extension: %s raised an exception: %s\n", what, e.what());
    } catch (...) {
        MainLogConsole.Output("Extension: %s raised an error\n", what);
    }
}

void Extension_KeepError(std::exception_ptr error) {
    if (t_scope != nullptr) {
        if (!t_scope->m_kept) t_scope->m_kept = std::move(error);
        return;
    }
    // No library call of this thread is waiting for it (a thread of the library's own): told in
    // the log, as errors off the main thread always are.
    ExtensionNativeScope scope(nullptr, 0);
    scope.m_kept = std::move(error);
    scope.LogKept("a runner function called outside a library call");
}

int32_t Extension_ArgumentCountFor(RValue* arguments) {
    if (arguments == nullptr) return 0;
    for (const ExtensionNativeScope* s = t_scope; s != nullptr; s = s->m_outer)
        if (s->m_arguments == arguments) return s->m_count;
    return INT32_MAX;
}
