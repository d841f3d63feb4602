; A binary min-heap of item structs ordered by priority, kept in an instance's array: n items
; pushed with pseudo-random priorities, then all popped; the ids and priorities in the order they
; come out make a checksum.
== qel_Script_Item args=2 constructor
    push.v arg #0
    pop.v.v self $pri$
    push.v arg #1
    pop.v.v self $id$
    exit.i

== qel_Script_heap_push args=1
    push.v arg #0
    pop.v.v local $item$
    push.v self $count$
    pop.v.v local $k$
    push.l.v $item$
    push.l.v $k$
    conv.v.i
    pop.v.v self $heap$ []
    push.v self $count$
    push.i.e 1
    add.i.v
    pop.v.v self $count$
up:
    push.l.v $k$
    push.i.e 0
    set.i.v gt
    bf up_done
    push.l.v $k$
    push.i.e 1
    sub.i.v
    push.i.e 2
    rem.i.v
    pop.v.v local $parent$
    push.l.v $parent$
    conv.v.i
    push.v self $heap$ []
    push.v holder $pri$
    push.l.v $k$
    conv.v.i
    push.v self $heap$ []
    push.v holder $pri$
    set.v.v le
    bf swap
    b up_done
swap:
    push.l.v $parent$
    conv.v.i
    push.v self $heap$ []
    pop.v.v local $t$
    push.l.v $k$
    conv.v.i
    push.v self $heap$ []
    push.l.v $parent$
    conv.v.i
    pop.v.v self $heap$ []
    push.l.v $t$
    push.l.v $k$
    conv.v.i
    pop.v.v self $heap$ []
    push.l.v $parent$
    pop.v.v local $k$
    b up
up_done:
    exit.i

== qel_Script_heap_pop args=0
    push.i.e 0
    push.v self $heap$ []
    pop.v.v local $top$
    push.v self $count$
    push.i.e 1
    sub.i.v
    pop.v.v self $count$
    push.v self $count$
    conv.v.i
    push.v self $heap$ []
    push.i.e 0
    pop.v.v self $heap$ []
    push.i.e 0
    pop.v.i local $k$
down:
    push.i.e 2
    push.l.v $k$
    mul.v.i
    push.i.e 1
    add.i.v
    pop.v.v local $l$
    push.l.v $l$
    push.v self $count$
    set.v.v ge
    bf has_child
    b down_done
has_child:
    push.l.v $l$
    pop.v.v local $c$
    push.l.v $l$
    push.i.e 1
    add.i.v
    push.v self $count$
    set.v.v lt
    bf picked
    push.l.v $l$
    push.i.e 1
    add.i.v
    conv.v.i
    push.v self $heap$ []
    push.v holder $pri$
    push.l.v $l$
    conv.v.i
    push.v self $heap$ []
    push.v holder $pri$
    set.v.v lt
    bf picked
    push.l.v $l$
    push.i.e 1
    add.i.v
    pop.v.v local $c$
picked:
    push.l.v $k$
    conv.v.i
    push.v self $heap$ []
    push.v holder $pri$
    push.l.v $c$
    conv.v.i
    push.v self $heap$ []
    push.v holder $pri$
    set.v.v le
    bf swap
    b down_done
swap:
    push.l.v $k$
    conv.v.i
    push.v self $heap$ []
    pop.v.v local $t$
    push.l.v $c$
    conv.v.i
    push.v self $heap$ []
    push.l.v $k$
    conv.v.i
    pop.v.v self $heap$ []
    push.l.v $t$
    push.l.v $c$
    conv.v.i
    pop.v.v self $heap$ []
    push.l.v $c$
    pop.v.v local $k$
    b down
down_done:
    push.l.v $top$
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.l.v $n$
    call.i array_create 1
    pop.v.v self $heap$
    push.i.e 0
    pop.v.i self $count$
    push.d 12345
    pop.v.d local $seed$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf filled
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.l.v $i$
    push.l.v $seed$
    push.i 100000
    mod.i.v
    pushref fn:qel_Script_Item
    call.i @@NewQELObject@@ 3
    call.i qel_Script_heap_push 1
    popz.v
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $k$
drain:
    push.l.v $k$
    push.l.v $n$
    set.v.v lt
    bf drained
    call.i qel_Script_heap_pop 0
    pop.v.v local $it$
    push.l.v $sum$
    push.i.e 31
    mul.i.v
    push.l.v $it$
    push.v holder $id$
    add.v.v
    push.l.v $it$
    push.v holder $pri$
    add.v.v
    push.i 1000000007
    mod.i.v
    pop.v.v local $sum$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b drain
drained:
    push.l.v $sum$
    ret.v
