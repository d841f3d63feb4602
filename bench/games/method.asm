; A method of a struct, bound by its constructor, called in a loop: s.add(1).
== qel_Script_Counter args=0 constructor
    push.i.e 0
    pop.v.i self $n$
    pushref fn:qel_Script_Counter_add
    push.i.e -1
    conv.i.v
    call.i method 2
    pop.v.v self $add$
    exit.i

== qel_Script_Counter_add args=1
    push.v self $n$
    push.v arg #0
    add.v.v
    pop.v.v self $n$
    push.v self $n$
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    pushref fn:qel_Script_Counter
    call.i @@NewQELObject@@ 1
    pop.v.v local $s$
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf done
    push.l.v $total$
    push.i.e 1
    conv.i.v
    push.l.v $s$
    dup.v 0
    push.v holder $add$
    call.v 1
    add.v.v
    pop.v.v local $total$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $total$
    ret.v
