; Bit twiddling on whole numbers: a CRC-32 table (a global array) built bit by bit, then the
; CRC-32 of n bytes drawn from a xorshift generator (shifts, and, or, xor on 32-bit values).
== qel_Script_crc_make_table args=0
    push.i.e 0
    pop.v.i local $i$
entry:
    push.l.v $i$
    push.i 256
    set.i.v lt
    bf entry_done
    push.l.v $i$
    pop.v.v local $c$
    push.i.e 0
    pop.v.i local $k$
bit:
    push.l.v $k$
    push.i.e 8
    set.i.v lt
    bf bit_done
    push.l.v $c$
    push.i.e 1
    and.i.v
    conv.v.b
    bf even
    push.l 3988292384
    push.l.v $c$
    push.i.e 1
    shr.i.v
    xor.v.l
    pop.v.v local $c$
    b next_bit
even:
    push.l.v $c$
    push.i.e 1
    shr.i.v
    pop.v.v local $c$
next_bit:
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b bit
bit_done:
    push.l.v $c$
    push.l.v $i$
    conv.v.i
    pop.v.v global $crc_table$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b entry
entry_done:
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    call.i qel_Script_crc_make_table 0
    popz.v
    push.l 4294967295
    pop.v.l local $mask$
    push.l 2463534242
    pop.v.l local $x$
    push.l.v $mask$
    pop.v.v local $crc$
    push.i.e 0
    pop.v.i local $j$
byte:
    push.l.v $j$
    push.l.v $n$
    set.v.v lt
    bf bytes_done
    push.l.v $x$
    push.l.v $x$
    push.i.e 13
    shl.i.v
    xor.v.v
    push.l.v $mask$
    and.v.v
    pop.v.v local $x$
    push.l.v $x$
    push.l.v $x$
    push.i.e 17
    shr.i.v
    xor.v.v
    pop.v.v local $x$
    push.l.v $x$
    push.l.v $x$
    push.i.e 5
    shl.i.v
    xor.v.v
    push.l.v $mask$
    and.v.v
    pop.v.v local $x$
    push.l.v $x$
    push.i.e 8
    shr.i.v
    push.i 255
    and.i.v
    pop.v.v local $b$
    push.l.v $crc$
    push.l.v $b$
    xor.v.v
    push.i 255
    and.i.v
    conv.v.i
    push.v global $crc_table$ []
    push.l.v $crc$
    push.i.e 8
    shr.i.v
    xor.v.v
    pop.v.v local $crc$
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b byte
bytes_done:
    push.l.v $crc$
    push.l.v $mask$
    xor.v.v
    ret.v
