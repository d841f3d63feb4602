; Matrix product of two n x n matrices held as arrays of arrays in locals, every element read
; and written through the nested-array forms (a row fetched by index, then the element); the
; result is a checksum of the product's elements.
;   function main(n) {
;       var a = [], b = [], c = [];
;       for (var i = 0; i < n; i++)
;           for (var j = 0; j < n; j++) {
;               a[i][j] = (i * 7 + j * 3) % 11 - 5;
;               b[i][j] = (i * 2 + j * 5) % 13 - 6;
;           }
;       for (var i = 0; i < n; i++)
;           for (var j = 0; j < n; j++) {
;               var s = 0;
;               for (var k = 0; k < n; k++) s += a[i][k] * b[k][j];
;               c[i][j] = s;
;           }
;       var check = 0;
;       for (var i = 0; i < n; i++)
;           for (var j = 0; j < n; j++) check = (check * 31 + c[i][j] + 1000000) % 1000000007;
;       return check;
;   }
== qel_Script_main args=1
    push.v bargs $argument0$
    pop.v.v local $n$
    call.i @@NewQELArray@@ 0
    pop.v.v local $a$
    call.i @@NewQELArray@@ 0
    pop.v.v local $b$
    call.i @@NewQELArray@@ 0
    pop.v.v local $c$
    push.i.e 0
    pop.v.i local $i$
fill_rows:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf filled
    push.i.e 0
    pop.v.i local $j$
fill_cols:
    push.l.v $j$
    push.l.v $n$
    set.v.v lt
    bf fill_next_row
    ; a[i][j] = (i * 7 + j * 3) % 11 - 5: the row made by pushac on the array value
    push.l.v $i$
    push.i.e 7
    mul.i.v
    push.l.v $j$
    push.i.e 3
    mul.i.v
    add.v.v
    push.i.e 11
    mod.i.v
    push.i.e 5
    sub.i.v
    push.l.v $a$
    push.l.v $i$
    conv.v.i
    chkindex
    pushac
    push.l.v $j$
    conv.v.i
    chkindex
    popaf
    ; b[i][j] = (i * 2 + j * 5) % 13 - 6: the local named with its kind on the stack
    push.l.v $i$
    push.i.e 2
    mul.i.v
    push.l.v $j$
    push.i.e 5
    mul.i.v
    add.v.v
    push.i.e 13
    mod.i.v
    push.i.e 6
    sub.i.v
    push.i.e -7
    push.l.v $i$
    conv.v.i
    push.v stack $b$ +wr
    push.l.v $j$
    conv.v.i
    popaf
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b fill_cols
fill_next_row:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b fill_rows
filled:
    push.i.e 0
    pop.v.i local $i$
mul_rows:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf multiplied
    push.i.e 0
    pop.v.i local $j$
mul_cols:
    push.l.v $j$
    push.l.v $n$
    set.v.v lt
    bf mul_next_row
    push.i.e 0
    pop.v.i local $s$
    push.i.e 0
    pop.v.i local $k$
dot:
    push.l.v $k$
    push.l.v $n$
    set.v.v lt
    bf dotted
    ; s += a[i][k] * b[k][j]
    push.l.v $a$
    push.l.v $i$
    conv.v.i
    pushaf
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
    push.l.v $s$
    add.v.v
    pop.v.v local $s$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b dot
dotted:
    ; c[i][j] = s: the row fetched for writing (index popped, grown when missing)
    push.l.v $s$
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
    b mul_cols
mul_next_row:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b mul_rows
multiplied:
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $i$
sum_rows:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf summed
    push.i.e 0
    pop.v.i local $j$
sum_cols:
    push.l.v $j$
    push.l.v $n$
    set.v.v lt
    bf sum_next_row
    push.l.v $check$
    push.i.e 31
    mul.i.v
    push.i.e -7
    push.l.v $i$
    conv.v.i
    push.v stack $c$ []
    push.l.v $j$
    conv.v.i
    pushaf
    add.v.v
    push.i 1000000
    add.i.v
    push.i 1000000007
    mod.i.v
    pop.v.v local $check$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b sum_cols
sum_next_row:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b sum_rows
summed:
    push.l.v $check$
    ret.v
