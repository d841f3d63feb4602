; Every ordering of eight items, by a recursive script of six arguments that builds a small
; local array of the items still free in every call. Arguments are read through the argument
; scope and the built-in argument variables. Returns a checksum over all the orderings.
;   function perm(items, used, depth, n, acc, weight) {
;       if (depth == n) return (acc * weight) % 1000003;
;       var avail = [], k = 0;
;       for (var i = 0; i < n; i++)
;           if ((used & (1 << i)) == 0) { avail[k] = i; k++; }
;       var total = 0;
;       for (var j = 0; j < k; j++) {
;           var i = avail[j];
;           total += perm(items, used | (1 << i), depth + 1, n,
;                         (acc * 31 + items[i]) % 1000003, weight + j);
;       }
;       return total % 1000000007;
;   }
== qel_Script_perm args=6
    push.v arg #2
    push.v arg #3
    set.v.v eq
    bf inner
    push.v bargs $argument4$
    push.v bargs $argument5$
    mul.v.v
    push.i 1000003
    mod.i.v
    ret.v
inner:
    call.i @@NewQELArray@@ 0
    pop.v.v local $avail$
    push.i.e 0
    pop.v.i local $k$
    push.i.e 0
    pop.v.i local $i$
scan:
    push.l.v $i$
    push.v bargs $argument3$
    set.v.v lt
    bf scanned
    push.v arg #1
    push.i.e 1
    push.l.v $i$
    shl.v.i
    and.v.v
    push.i.e 0
    set.i.v eq
    bf taken
    push.l.v $i$
    push.l.v $k$
    conv.v.i
    pop.v.v local $avail$ []
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
taken:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b scan
scanned:
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $j$
each:
    push.l.v $j$
    push.l.v $k$
    set.v.v lt
    bf finished
    push.l.v $j$
    conv.v.i
    push.v local $avail$ []
    pop.v.v local $i$
    ; the six arguments, the last pushed first
    push.v bargs $argument5$
    push.l.v $j$
    add.v.v
    push.v bargs $argument4$
    push.i.e 31
    mul.i.v
    push.v arg #0
    push.l.v $i$
    conv.v.i
    pushaf
    add.v.v
    push.i 1000003
    mod.i.v
    push.v arg #3
    push.v arg #2
    push.i.e 1
    add.i.v
    push.v arg #1
    push.i.e 1
    push.l.v $i$
    shl.v.i
    or.v.v
    push.v bargs $argument0$
    call.i qel_Script_perm 6
    push.l.v $total$
    add.v.v
    pop.v.v local $total$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b each
finished:
    push.l.v $total$
    push.i 1000000007
    mod.i.v
    ret.v

;   function main(rounds) {
;       var total = 0;
;       for (var r = 0; r < rounds; r++) {
;           var items = [];
;           for (var i = 0; i < 8; i++) items[i] = (r * 7 + i * i * 3 + 1) % 97;
;           total = (total + perm(items, 0, 0, 8, r, 1)) % 1000000007;
;       }
;       return total;
;   }
== qel_Script_main args=1
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $r$
rounds:
    push.l.v $r$
    push.v bargs $argument0$
    set.v.v lt
    bf done
    call.i @@NewQELArray@@ 0
    pop.v.v local $items$
    push.i.e 0
    pop.v.i local $i$
fill:
    push.l.v $i$
    push.i.e 8
    set.i.v lt
    bf filled
    push.l.v $r$
    push.i.e 7
    mul.i.v
    push.l.v $i$
    push.l.v $i$
    mul.v.v
    push.i.e 3
    mul.i.v
    add.v.v
    push.i.e 1
    add.i.v
    push.i.e 97
    mod.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v local $items$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill
filled:
    push.i.e 1
    conv.i.v
    push.l.v $r$
    push.i.e 8
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.l.v $items$
    call.i qel_Script_perm 6
    push.l.v $total$
    add.v.v
    push.i 1000000007
    mod.i.v
    pop.v.v local $total$
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b rounds
done:
    push.l.v $total$
    ret.v
