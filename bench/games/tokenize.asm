; A tokenizer and evaluator over a generated program text of assignments like
; "v12 = 345 + v7 * 89 - 6;": numbers, names (whose value is the number after their "v"),
; + - * with * binding tighter, scanned character by character with a switch on the
; character; the text is read n times.
== qel_Script_next_seed args=1
    push.v arg #0
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    ret.v

== qel_Script_make_source args=0
    push.s " * "
    conv.s.v
    push.s " - "
    conv.s.v
    push.s " + "
    conv.s.v
    call.i @@NewQELArray@@ 3
    pop.v.v local $ops$
    push.s ""
    pop.v.s local $src$
    push.d 99
    pop.v.d local $seed$
    push.i.e 0
    pop.v.i local $s$
stmt:
    push.l.v $s$
    push.i 200
    set.i.v lt
    bf stmt_done
    push.l.v $seed$
    call.i qel_Script_next_seed 1
    pop.v.v local $seed$
    push.l.v $src$
    push.s "v"
    add.s.v
    push.l.v $seed$
    push.i.e 50
    mod.i.v
    call.i string 1
    add.v.v
    push.s " ="
    add.s.v
    pop.v.v local $src$
    push.i.e 0
    pop.v.i local $j$
operand:
    push.l.v $j$
    push.i.e 4
    set.i.v lt
    bf operand_done
    push.l.v $j$
    push.i.e 0
    set.i.v gt
    bf first
    push.l.v $seed$
    call.i qel_Script_next_seed 1
    pop.v.v local $seed$
    push.l.v $src$
    push.l.v $seed$
    push.i.e 3
    mod.i.v
    conv.v.i
    push.v local $ops$ []
    add.v.v
    pop.v.v local $src$
    b picked_op
first:
    push.l.v $src$
    push.s " "
    add.s.v
    pop.v.v local $src$
picked_op:
    push.l.v $seed$
    call.i qel_Script_next_seed 1
    pop.v.v local $seed$
    push.l.v $seed$
    push.i.e 4
    mod.i.v
    push.i.e 0
    set.i.v eq
    bf number
    push.l.v $src$
    push.s "v"
    add.s.v
    push.l.v $seed$
    push.i.e 50
    mod.i.v
    call.i string 1
    add.v.v
    pop.v.v local $src$
    b next_operand
number:
    push.l.v $src$
    push.l.v $seed$
    push.i 1000
    mod.i.v
    call.i string 1
    add.v.v
    pop.v.v local $src$
next_operand:
    push.l.v $j$
    push.i.e 1
    add.i.v
    pop.v.v local $j$
    b operand
operand_done:
    push.l.v $src$
    push.s ";\n"
    add.s.v
    pop.v.v local $src$
    push.l.v $s$
    push.i.e 1
    add.i.v
    pop.v.v local $s$
    b stmt
stmt_done:
    push.l.v $src$
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $rounds$
    call.i qel_Script_make_source 0
    pop.v.v local $src$
    push.l.v $src$
    call.i string_length 1
    pop.v.v local $len$
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $r$
round:
    push.l.v $r$
    push.l.v $rounds$
    set.v.v lt
    bf round_done
    push.i.e 0
    pop.v.i local $acc$
    push.i.e 0
    pop.v.i local $term$
    push.i.e 1
    pop.v.i local $sign$
    push.i.e 0
    pop.v.i local $mul$
    push.i.e 0
    pop.v.i local $target$
    push.i.e 1
    pop.v.i local $i$
scan:
    push.l.v $i$
    push.l.v $len$
    set.v.v le
    bf scan_done
    push.l.v $i$
    push.l.v $src$
    call.i string_char_at 2
    call.i ord 1
    pop.v.v local $c$
    push.l.v $c$
    push.i.e 48
    set.i.v ge
    bf not_digit
    push.l.v $c$
    push.i.e 57
    set.i.v le
    bf not_digit
    push.i.e 0
    pop.v.i local $v$
digits:
    push.l.v $i$
    push.l.v $len$
    set.v.v le
    bf digits_done
    push.l.v $i$
    push.l.v $src$
    call.i string_char_at 2
    call.i ord 1
    pop.v.v local $c$
    push.l.v $c$
    push.i.e 48
    set.i.v lt
    bt digits_done
    push.l.v $c$
    push.i.e 57
    set.i.v gt
    bt digits_done
    push.l.v $v$
    push.i.e 10
    mul.i.v
    push.l.v $c$
    add.v.v
    push.i.e 48
    sub.i.v
    pop.v.v local $v$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b digits
digits_done:
    push.l.v $mul$
    conv.v.b
    bf set_term
    push.l.v $term$
    push.l.v $v$
    mul.v.v
    pop.v.v local $term$
    b value_done
set_term:
    push.l.v $v$
    pop.v.v local $term$
value_done:
    push.i.e 0
    pop.v.i local $mul$
    b scan
not_digit:
    push.l.v $c$
    push.i.e 97
    set.i.v ge
    bf operator
    push.l.v $c$
    push.i.e 122
    set.i.v le
    bf operator
    push.l.v $i$
    pop.v.v local $start$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
name:
    push.l.v $i$
    push.l.v $len$
    set.v.v le
    bf name_done
    push.l.v $i$
    push.l.v $src$
    call.i string_char_at 2
    call.i ord 1
    pop.v.v local $c$
    push.l.v $c$
    push.i.e 48
    set.i.v lt
    bt name_done
    push.l.v $c$
    push.i.e 57
    set.i.v gt
    bt name_done
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b name
name_done:
    push.l.v $i$
    push.l.v $start$
    sub.v.v
    push.i.e 1
    sub.i.v
    push.l.v $start$
    push.i.e 1
    add.i.v
    push.l.v $src$
    call.i string_copy 3
    call.i real 1
    pop.v.v local $v$
    b digits_done
operator:
    push.l.v $c$
    dup.v 0
    push.i.e 43
    set.i.v eq
    bt case_plus
    dup.v 0
    push.i.e 45
    set.i.v eq
    bt case_minus
    dup.v 0
    push.i.e 42
    set.i.v eq
    bt case_times
    dup.v 0
    push.i.e 61
    set.i.v eq
    bt case_assign
    dup.v 0
    push.i.e 59
    set.i.v eq
    bt case_end
    b switch_done
case_plus:
    push.l.v $acc$
    push.l.v $sign$
    push.l.v $term$
    mul.v.v
    add.v.v
    pop.v.v local $acc$
    push.i.e 1
    pop.v.i local $sign$
    b switch_done
case_minus:
    push.l.v $acc$
    push.l.v $sign$
    push.l.v $term$
    mul.v.v
    add.v.v
    pop.v.v local $acc$
    push.i.e -1
    pop.v.i local $sign$
    b switch_done
case_times:
    push.i.e 1
    pop.v.i local $mul$
    b switch_done
case_assign:
    push.l.v $term$
    pop.v.v local $target$
    push.i.e 0
    pop.v.i local $term$
    b switch_done
case_end:
    push.l.v $acc$
    push.l.v $sign$
    push.l.v $term$
    mul.v.v
    add.v.v
    pop.v.v local $acc$
    push.l.v $total$
    push.i.e 7
    mul.i.v
    push.l.v $acc$
    add.v.v
    push.l.v $target$
    add.v.v
    push.i 1000003
    mod.i.v
    push.i 1000003
    add.i.v
    push.i 1000003
    mod.i.v
    pop.v.v local $total$
    push.i.e 0
    pop.v.i local $acc$
    push.i.e 0
    pop.v.i local $term$
    push.i.e 1
    pop.v.i local $sign$
switch_done:
    popz.v
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b scan
scan_done:
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b round
round_done:
    push.l.v $total$
    ret.v
