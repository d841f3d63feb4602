; Matrix multiplication over 2-D arrays (arrays of rows), elements read and written through
; the array-of-arrays instructions.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i local $i$
rows:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf rows_done
    push.l.v $n$
    call.i array_create 1
    push.l.v $i$
    conv.v.i
    pop.v.v local $a$ []
    push.l.v $n$
    call.i array_create 1
    push.l.v $i$
    conv.v.i
    pop.v.v local $b$ []
    push.l.v $n$
    call.i array_create 1
    push.l.v $i$
    conv.v.i
    pop.v.v local $c$ []
    push.i.e 0
    pop.v.i local $j$
cols:
    push.l.v $j$
    push.l.v $n$
    set.v.v lt
    bf cols_done
    ; a[i][j] = (i * n + j) mod 7
    push.l.v $i$
    push.l.v $n$
    mul.v.v
    push.l.v $j$
    add.v.v
    push.i.e 7
    mod.i.v
    push.l.v $i$
    conv.v.i
    push.v local $a$ +wr
    push.l.v $j$
    conv.v.i
    popaf
    ; b[i][j] = (i + 2 * j) mod 5
    push.l.v $i$
    push.i.e 2
    push.l.v $j$
    mul.v.i
    add.v.v
    push.i.e 5
    mod.i.v
    push.l.v $i$
    conv.v.i
    push.v local $b$ +wr
    push.l.v $j$
    conv.v.i
    popaf
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b cols
cols_done:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b rows
rows_done:
    push.i.e 0
    pop.v.i local $i$
mi:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf mi_done
    push.i.e 0
    pop.v.i local $j$
mj:
    push.l.v $j$
    push.l.v $n$
    set.v.v lt
    bf mj_done
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $k$
mk:
    push.l.v $k$
    push.l.v $n$
    set.v.v lt
    bf mk_done
    push.l.v $sum$
    push.l.v $i$
    conv.v.i
    push.v local $a$ []
    push.l.v $k$
    conv.v.i
    pushaf
    push.l.v $k$
    conv.v.i
    push.v local $b$ []
    push.l.v $j$
    conv.v.i
    pushaf
    mul.v.v
    add.v.v
    pop.v.v local $sum$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b mk
mk_done:
    push.l.v $sum$
    push.l.v $i$
    conv.v.i
    push.v local $c$ +wr
    push.l.v $j$
    conv.v.i
    popaf
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b mj
mj_done:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b mi
mi_done:
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $i$
ti:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf ti_done
    push.i.e 0
    pop.v.i local $j$
tj:
    push.l.v $j$
    push.l.v $n$
    set.v.v lt
    bf tj_done
    push.l.v $total$
    push.l.v $i$
    conv.v.i
    push.v local $c$ []
    push.l.v $j$
    conv.v.i
    pushaf
    push.l.v $j$
    push.i.e 1
    add.i.v
    mul.v.v
    add.v.v
    pop.v.v local $total$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b tj
tj_done:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b ti
ti_done:
    push.l.v $total$
    ret.v
