; A five-argument recursion whose arguments are read through the argument scope, as compiled
; scripts read them: every call takes and passes all five.
;   function walk(depth, a, b, c, d) {
;       if (depth < 1) return a + b * 2 + c * 3 + d * 4;
;       return walk(depth - 1, b, c, d, a + 1) + walk(depth - 1, d, a, b, c + 2);
;   }
== qel_Script_walk args=5
    push.v arg #0
    push.i.e 1
    set.i.v lt
    bf recurse
    push.v arg #1
    push.v arg #2
    push.i.e 2
    mul.i.v
    add.v.v
    push.v arg #3
    push.i.e 3
    mul.i.v
    add.v.v
    push.v arg #4
    push.i.e 4
    mul.i.v
    add.v.v
    ret.v
recurse:
    ; walk(depth - 1, b, c, d, a + 1), its arguments pushed last first
    push.v arg #1
    push.i.e 1
    add.i.v
    push.v arg #4
    push.v arg #3
    push.v arg #2
    push.v arg #0
    push.i.e 1
    sub.i.v
    call.i qel_Script_walk 5
    ; walk(depth - 1, d, a, b, c + 2)
    push.v arg #3
    push.i.e 2
    add.i.v
    push.v arg #2
    push.v arg #1
    push.v arg #4
    push.v arg #0
    push.i.e 1
    sub.i.v
    call.i qel_Script_walk 5
    add.v.v
    ret.v

== qel_Script_main args=1
    push.i.e 4
    conv.i.v
    push.i.e 3
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 1
    conv.i.v
    push.v builtin $argument0$
    call.i qel_Script_walk 5
    ret.v
