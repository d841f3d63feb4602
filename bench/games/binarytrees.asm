; Binary trees of structs: many short-lived trees and one long-lived one.
== qel_Script_Node args=2 constructor
    push.v arg #0
    pop.v.v self $left$
    push.v arg #1
    pop.v.v self $right$
    exit.i

== qel_Script_bottom_up args=1
    push.v arg #0
    pop.v.v local $depth$
    push.l.v $depth$
    push.i.e 0
    set.i.v eq
    bf inner
    push.v builtin $undefined$
    push.v builtin $undefined$
    pushref fn:qel_Script_Node
    call.i @@NewQELObject@@ 3
    ret.v
inner:
    push.l.v $depth$
    push.i.e 1
    sub.i.v
    pop.v.v local $depth$
    push.l.v $depth$
    call.i qel_Script_bottom_up 1
    push.l.v $depth$
    call.i qel_Script_bottom_up 1
    pushref fn:qel_Script_Node
    call.i @@NewQELObject@@ 3
    ret.v

== qel_Script_check args=1
    push.v arg #0
    pop.v.v local $tree$
    push.l.v $tree$
    push.v holder $left$
    call.i is_undefined 1
    conv.v.b
    bf inner
    push.i.e 1
    conv.i.v
    ret.v
inner:
    push.i.e 1
    push.l.v $tree$
    push.v holder $left$
    call.i qel_Script_check 1
    add.v.i
    push.l.v $tree$
    push.v holder $right$
    call.i qel_Script_check 1
    add.v.v
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.l.v $n$
    push.i.e 1
    add.i.v
    call.i qel_Script_bottom_up 1
    call.i qel_Script_check 1
    pop.v.v local $total$
    push.l.v $n$
    call.i qel_Script_bottom_up 1
    pop.v.v local $long$
    push.i.e 4
    pop.v.i local $depth$
deep:
    push.l.v $depth$
    push.l.v $n$
    set.v.v le
    bf deep_done
    push.i.e 1
    push.l.v $n$
    push.l.v $depth$
    sub.v.v
    push.i.e 4
    add.i.v
    shl.v.i
    pop.v.v local $iterations$
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $k$
iter:
    push.l.v $k$
    push.l.v $iterations$
    set.v.v lt
    bf iter_done
    push.l.v $sum$
    push.l.v $depth$
    call.i qel_Script_bottom_up 1
    call.i qel_Script_check 1
    add.v.v
    pop.v.v local $sum$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b iter
iter_done:
    push.l.v $total$
    push.l.v $sum$
    add.v.v
    pop.v.v local $total$
    push.l.v $depth$
    push.i.e 2
    add.i.v
    pop.v.v local $depth$
    b deep
deep_done:
    push.l.v $total$
    push.l.v $long$
    call.i qel_Script_check 1
    add.v.v
    ret.v
