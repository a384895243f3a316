/* placeholder */
int mrtfill_fault_loop_placeholder;
