; Fannkuch: every permutation of 1..n flipped until 1 comes first; returns
; checksum * 1000 + the most flips. Three local arrays, indexed from 1.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.l.v $n$
    push.i.e 2
    add.i.v
    call.i array_create 1
    pop.v.v local $p$
    push.l.v $n$
    push.i.e 2
    add.i.v
    call.i array_create 1
    pop.v.v local $q$
    push.l.v $n$
    push.i.e 2
    add.i.v
    call.i array_create 1
    pop.v.v local $s$
    push.i.e 1
    pop.v.i local $sign$
    push.i.e 0
    pop.v.i local $maxflips$
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 1
    pop.v.i local $i$
init:
    push.l.v $i$
    push.l.v $n$
    set.v.v le
    bf permutations
    push.l.v $i$
    push.l.v $i$
    conv.v.i
    pop.v.v local $p$ []
    push.l.v $i$
    push.l.v $i$
    conv.v.i
    pop.v.v local $q$ []
    push.l.v $i$
    push.l.v $i$
    conv.v.i
    pop.v.v local $s$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b init
permutations:
    push.i.e 1
    push.v local $p$ []
    pop.v.v local $q1$
    push.l.v $q1$
    push.i.e 1
    set.i.v ne
    bf permute
    push.i.e 2
    pop.v.i local $i$
copy:
    push.l.v $i$
    push.l.v $n$
    set.v.v le
    bf copied
    push.l.v $i$
    conv.v.i
    push.v local $p$ []
    push.l.v $i$
    conv.v.i
    pop.v.v local $q$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b copy
copied:
    push.i.e 1
    pop.v.i local $flips$
flip:
    push.l.v $q1$
    conv.v.i
    push.v local $q$ []
    pop.v.v local $qq$
    push.l.v $qq$
    push.i.e 1
    set.i.v eq
    bf not_done
    push.l.v $sum$
    push.l.v $sign$
    push.l.v $flips$
    mul.v.v
    add.v.v
    pop.v.v local $sum$
    push.l.v $flips$
    push.l.v $maxflips$
    set.v.v gt
    bf permute
    push.l.v $flips$
    pop.v.v local $maxflips$
    b permute
not_done:
    push.l.v $q1$
    push.l.v $q1$
    conv.v.i
    pop.v.v local $q$ []
    push.l.v $q1$
    push.i.e 4
    set.i.v ge
    bf flipped
    push.i.e 2
    pop.v.i local $i$
    push.l.v $q1$
    push.i.e 1
    sub.i.v
    pop.v.v local $j$
reverse:
    push.l.v $i$
    conv.v.i
    push.v local $q$ []
    pop.v.v local $t$
    push.l.v $j$
    conv.v.i
    push.v local $q$ []
    push.l.v $i$
    conv.v.i
    pop.v.v local $q$ []
    push.l.v $t$
    push.l.v $j$
    conv.v.i
    pop.v.v local $q$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    push.l.v $j$
    push.i.e 1
    sub.i.v
    pop.v.v local $j$
    push.l.v $i$
    push.l.v $j$
    set.v.v lt
    bt reverse
flipped:
    push.l.v $qq$
    pop.v.v local $q1$
    push.l.v $flips$
    push.i.e 1
    add.i.v
    pop.v.v local $flips$
    b flip
permute:
    push.l.v $sign$
    push.i.e 1
    set.i.v eq
    bf odd
    push.i.e 2
    push.v local $p$ []
    pop.v.v local $t$
    push.i.e 1
    push.v local $p$ []
    push.i.e 2
    pop.v.v local $p$ []
    push.l.v $t$
    push.i.e 1
    pop.v.v local $p$ []
    push.i.e -1
    pop.v.i local $sign$
    b permutations
odd:
    push.i.e 2
    push.v local $p$ []
    pop.v.v local $t$
    push.i.e 3
    push.v local $p$ []
    push.i.e 2
    pop.v.v local $p$ []
    push.l.v $t$
    push.i.e 3
    pop.v.v local $p$ []
    push.i.e 1
    pop.v.i local $sign$
    push.i.e 3
    pop.v.i local $i$
rotate:
    push.l.v $i$
    push.l.v $n$
    set.v.v le
    bf permutations
    push.l.v $i$
    conv.v.i
    push.v local $s$ []
    pop.v.v local $sx$
    push.l.v $sx$
    push.i.e 1
    set.i.v ne
    bf counted_out
    push.l.v $sx$
    push.i.e 1
    sub.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v local $s$ []
    b permutations
counted_out:
    push.l.v $i$
    push.l.v $n$
    set.v.v eq
    bf go_on
    push.l.v $sum$
    push.i 1000
    mul.i.v
    push.l.v $maxflips$
    add.v.v
    ret.v
go_on:
    push.l.v $i$
    push.l.v $i$
    conv.v.i
    pop.v.v local $s$ []
    push.i.e 1
    push.v local $p$ []
    pop.v.v local $first$
    push.i.e 1
    pop.v.i local $j$
shift:
    push.l.v $j$
    push.l.v $i$
    set.v.v le
    bf shifted
    push.l.v $j$
    push.i.e 1
    add.i.v
    conv.v.i
    push.v local $p$ []
    push.l.v $j$
    conv.v.i
    pop.v.v local $p$ []
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b shift
shifted:
    push.l.v $first$
    push.l.v $i$
    push.i.e 1
    add.i.v
    conv.v.i
    pop.v.v local $p$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b rotate
