; Matrix norm by power iteration: ten rounds of u = AtA v, v = AtA u over an infinite matrix's n x n corner; each
; product is a new array. Returns the norm's first nine decimals as a whole number.
== qel_Script_A args=2
    push.v arg #0
    push.v arg #1
    add.v.v
    pop.v.v local $ij$
    push.d 1
    push.l.v $ij$
    push.l.v $ij$
    push.i.e 1
    add.i.v
    mul.v.v
    push.i.e 2
    div.i.v
    push.v arg #0
    add.v.v
    push.i.e 1
    add.i.v
    div.v.d
    ret.v

== qel_Script_Av args=2
    push.v bargs $argument0$
    pop.v.v local $n$
    push.v bargs $argument1$
    pop.v.v local $x$
    push.l.v $n$
    call.i array_create 1
    pop.v.v local $y$
    push.i.e 0
    pop.v.i local $i$
rows:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf done
    push.d 0
    pop.v.d local $a$
    push.i.e 0
    pop.v.i local $j$
cols:
    push.l.v $j$
    push.l.v $n$
    set.v.v lt
    bf row_done
    push.l.v $a$
    push.l.v $j$
    push.l.v $i$
    call.i qel_Script_A 2
    push.l.v $j$
    conv.v.i
    push.v local $x$ []
    mul.v.v
    add.v.v
    pop.v.v local $a$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b cols
row_done:
    push.l.v $a$
    push.l.v $i$
    conv.v.i
    pop.v.v local $y$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b rows
done:
    push.l.v $y$
    ret.v

== qel_Script_Atv args=2
    push.v bargs $argument0$
    pop.v.v local $n$
    push.v bargs $argument1$
    pop.v.v local $x$
    push.l.v $n$
    call.i array_create 1
    pop.v.v local $y$
    push.i.e 0
    pop.v.i local $i$
rows:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf done
    push.d 0
    pop.v.d local $a$
    push.i.e 0
    pop.v.i local $j$
cols:
    push.l.v $j$
    push.l.v $n$
    set.v.v lt
    bf row_done
    push.l.v $a$
    push.l.v $i$
    push.l.v $j$
    call.i qel_Script_A 2
    push.l.v $j$
    conv.v.i
    push.v local $x$ []
    mul.v.v
    add.v.v
    pop.v.v local $a$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b cols
row_done:
    push.l.v $a$
    push.l.v $i$
    conv.v.i
    pop.v.v local $y$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b rows
done:
    push.l.v $y$
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.d 1
    conv.d.v
    push.l.v $n$
    call.i array_create 2
    pop.v.v local $u$
    push.i.e 0
    pop.v.i local $r$
round:
    push.l.v $r$
    push.i.e 10
    set.i.v lt
    bf rounds_done
    push.l.v $u$
    push.l.v $n$
    call.i qel_Script_Av 2
    push.l.v $n$
    call.i qel_Script_Atv 2
    pop.v.v local $v$
    push.l.v $v$
    push.l.v $n$
    call.i qel_Script_Av 2
    push.l.v $n$
    call.i qel_Script_Atv 2
    pop.v.v local $u$
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b round
rounds_done:
    push.d 0
    pop.v.d local $vBv$
    push.d 0
    pop.v.d local $vv$
    push.i.e 0
    pop.v.i local $i$
sums:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf summed
    push.l.v $vBv$
    push.l.v $i$
    conv.v.i
    push.v local $u$ []
    push.l.v $i$
    conv.v.i
    push.v local $v$ []
    mul.v.v
    add.v.v
    pop.v.v local $vBv$
    push.l.v $vv$
    push.l.v $i$
    conv.v.i
    push.v local $v$ []
    push.l.v $i$
    conv.v.i
    push.v local $v$ []
    mul.v.v
    add.v.v
    pop.v.v local $vv$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b sums
summed:
    push.l.v $vBv$
    push.l.v $vv$
    div.v.v
    call.i sqrt 1
    push.d 1000000000
    mul.d.v
    call.i floor 1
    ret.v
