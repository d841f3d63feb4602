; fib(n) by double recursion, the argument read through the argument scope.
== qel_Script_fib args=1
    push.v arg #0
    push.i.e 2
    set.i.v lt
    bf recurse
    push.v arg #0
    ret.v
recurse:
    push.v arg #0
    push.i.e 1
    sub.i.v
    call.i qel_Script_fib 1
    push.v arg #0
    push.i.e 2
    sub.i.v
    call.i qel_Script_fib 1
    add.v.v
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    call.i qel_Script_fib 1
    ret.v
