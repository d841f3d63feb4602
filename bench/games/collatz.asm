; Collatz chain lengths of 1..n, each by a script with a while loop; the longest one kept in two
; globals.
== qel_Script_chain args=1
    push.v arg #0
    pop.v.v local $x$
    push.i.e 1
    pop.v.i local $len$
loop:
    push.l.v $x$
    push.i.e 1
    set.i.v ne
    bf done
    push.l.v $x$
    push.i.e 2
    mod.i.v
    push.i.e 0
    set.i.v eq
    bf odd
    push.l.v $x$
    push.i.e 2
    rem.i.v
    pop.v.v local $x$
    b counted
odd:
    push.i.e 3
    push.l.v $x$
    mul.v.i
    push.i.e 1
    add.i.v
    pop.v.v local $x$
counted:
    push.l.v $len$
    push.i.e 1
    add.i.v
    pop.v.v local $len$
    b loop
done:
    push.l.v $len$
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i global $best$
    push.i.e 0
    pop.v.i global $best_at$
    push.i.e 1
    pop.v.i local $i$
each:
    push.l.v $i$
    push.l.v $n$
    set.v.v le
    bf finished
    push.l.v $i$
    call.i qel_Script_chain 1
    pop.v.v local $len$
    push.l.v $len$
    push.g.v $best$
    set.v.v gt
    bf next
    push.l.v $len$
    pop.v.v global $best$
    push.l.v $i$
    pop.v.v global $best_at$
next:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b each
finished:
    push.g.v $best$
    push.i 1000000
    mul.i.v
    push.g.v $best_at$
    add.v.v
    ret.v
