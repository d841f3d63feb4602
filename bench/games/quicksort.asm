; Recursive quicksort (Lomuto partition) of an instance's array of pseudo-random numbers, then a
; weighted checksum.
== qel_Script_quicksort args=2
    push.v arg #0
    pop.v.v local $lo$
    push.v arg #1
    pop.v.v local $hi$
    push.l.v $lo$
    push.l.v $hi$
    set.v.v ge
    bf work
    exit.i
work:
    push.l.v $hi$
    conv.v.i
    push.v self $arr$ []
    pop.v.v local $pivot$
    push.l.v $lo$
    pop.v.v local $i$
    push.l.v $lo$
    pop.v.v local $j$
scan:
    push.l.v $j$
    push.l.v $hi$
    set.v.v lt
    bf scanned
    push.l.v $j$
    conv.v.i
    push.v self $arr$ []
    push.l.v $pivot$
    set.v.v lt
    bf next
    push.l.v $i$
    conv.v.i
    push.v self $arr$ []
    pop.v.v local $t$
    push.l.v $j$
    conv.v.i
    push.v self $arr$ []
    push.l.v $i$
    conv.v.i
    pop.v.v self $arr$ []
    push.l.v $t$
    push.l.v $j$
    conv.v.i
    pop.v.v self $arr$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
next:
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b scan
scanned:
    push.l.v $i$
    conv.v.i
    push.v self $arr$ []
    pop.v.v local $t$
    push.l.v $hi$
    conv.v.i
    push.v self $arr$ []
    push.l.v $i$
    conv.v.i
    pop.v.v self $arr$ []
    push.l.v $t$
    push.l.v $hi$
    conv.v.i
    pop.v.v self $arr$ []
    push.l.v $i$
    push.i.e 1
    sub.i.v
    push.l.v $lo$
    call.i qel_Script_quicksort 2
    popz.v
    push.l.v $hi$
    push.l.v $i$
    push.i.e 1
    add.i.v
    call.i qel_Script_quicksort 2
    popz.v
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.l.v $n$
    call.i array_create 1
    pop.v.v self $arr$
    push.d 42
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
    push.l.v $seed$
    push.i 100000
    mod.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v self $arr$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.l.v $n$
    push.i.e 1
    sub.i.v
    push.i.e 0
    conv.i.v
    call.i qel_Script_quicksort 2
    popz.v
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $i$
check:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf done
    push.l.v $sum$
    push.l.v $i$
    conv.v.i
    push.v self $arr$ []
    push.l.v $i$
    push.i.e 10
    mod.i.v
    push.i.e 1
    add.i.v
    mul.v.v
    add.v.v
    pop.v.v local $sum$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b check
done:
    push.l.v $sum$
    ret.v
